// The source list read while it arrives, straight into records (SourceListDecoder).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "records/codec.h"
#include "records/json_stream.h"
#include "records/repo_source.h"
#include "records/source_fields.h"
#include "util/strings.h"

namespace kelvo::records {
// Named, not anonymous: SourceListDecoder::Impl, declared in the header, holds these types.
namespace source_list_reading {

template <class V, class R>
constexpr void ListingFields(V& v, R& r) {
  v("id", r.Id);
  v("name", r.Name);
  v("type", r.Type);
}

// The members a list reader decodes, by record: the record's own list, so that list is the only place that
// names them.
template <class Rec>
struct ListFields;
template <>
struct ListFields<SourceRecord> {
  template <class V, class R>
  static constexpr void Apply(V& v, R& r) {
    SourceFields(v, r);
  }
};
template <>
struct ListFields<SourceListing> {
  template <class V, class R>
  static constexpr void Apply(V& v, R& r) {
    ListingFields(v, r);
  }
};

struct CountMembers {
  size_t n = 0;
  template <class T>
  constexpr void operator()(std::string_view, T&, int = 0) {
    ++n;
  }
};

template <size_t N>
struct MemberKeys {
  std::array<std::string_view, N> names{};
  std::array<bool, N> exact{};
  size_t n = 0;
  template <class T>
  constexpr void operator()(std::string_view key, T&, int flags = 0) {
    exact[n] = flags & codec::kExactKey;
    names[n++] = key;
  }
};

template <class Rec>
constexpr size_t kMembers = [] {
  CountMembers c;
  Rec r;
  ListFields<Rec>::Apply(c, r);
  return c.n;
}();

template <class Rec>
constexpr MemberKeys<kMembers<Rec>> kKeys = [] {
  MemberKeys<kMembers<Rec>> k;
  Rec r;
  ListFields<Rec>::Apply(k, r);
  return k;
}();

// Calls f on member I of a record only; the compiler folds the counting away.
template <size_t I, class F>
struct AtMember {
  F f;
  size_t at = 0;
  template <class T>
  void operator()(std::string_view, T& field, int = 0) {
    if (at++ == I) f(field);
  }
};

// Decodes a value into member I, keeping the first problem in `first`. A name kept by the list decodes as a
// text would and is kept there.
template <class Rec, size_t I>
void DecodeMember(Rec& r, const nlohmann::json& v, Result<void>& first, ListOf<Rec>& list) {
  auto decode = [&](auto& field) {
    using F = std::remove_reference_t<decltype(field)>;
    Result<void> res;
    if constexpr (std::is_same_v<F, std::string_view>) {
      std::string text(field);
      res = FromJson(v, text);
      field = list.Keep(text);
    } else {
      res = FromJson(v, field);
    }
    if (!res && first) first = std::move(res);
  };
  AtMember<I, decltype(decode)> visit{decode};
  ListFields<Rec>::Apply(visit, r);
}

// Takes a text into member I when that member reads texts directly: plain texts are copied, times parsed as
// FromJson would parse them (keeping the first problem in `first`). False for other members.
template <class Rec, size_t I>
bool TakeText(Rec& r, std::string_view text, Result<void>& first, ListOf<Rec>& list) {
  bool taken = false;
  auto take = [&](auto& field) {
    using F = std::remove_reference_t<decltype(field)>;
    if constexpr (std::is_same_v<F, std::string>) {
      field.assign(text);
      taken = true;
    } else if constexpr (std::is_same_v<F, std::string_view>) {
      field = list.Keep(text);
      taken = true;
    } else if constexpr (std::is_same_v<F, Time> || std::is_same_v<F, NullTime>) {
      taken = true;
      if constexpr (std::is_same_v<F, NullTime>) field = NullTime{};
      auto t = ParseTime(text);
      if (!t) {
        if (first) first = std::unexpected(t.error());
      } else if constexpr (std::is_same_v<F, NullTime>) {
        field.Time = *t;
        field.Valid = true;
      } else {
        field = *t;
      }
    }
  };
  AtMember<I, decltype(take)> visit{take};
  ListFields<Rec>::Apply(visit, r);
  return taken;
}

// One entry per member, so that the reader dispatches on the member index like a switch.
template <class Rec, size_t... I>
constexpr auto DecodeTable(std::index_sequence<I...>) {
  return std::array{&DecodeMember<Rec, I>...};
}
template <class Rec, size_t... I>
constexpr auto TakeTable(std::index_sequence<I...>) {
  return std::array{&TakeText<Rec, I>...};
}
template <class Rec>
constexpr auto kDecodeMember = DecodeTable<Rec>(std::make_index_sequence<kMembers<Rec>>());
template <class Rec>
constexpr auto kTakeText = TakeTable<Rec>(std::make_index_sequence<kMembers<Rec>>());

// Reads a source list straight into records: the members of each element are decoded as they are read, so no
// document of the whole list (or of one element) is ever built. Members the record does not have are passed
// over like unknown keys.
template <class Rec>
class SourceListReader {
 public:
  void Null() { Scalar(nlohmann::json(nullptr)); }
  void Bool(bool v) { Scalar(nlohmann::json(v)); }
  void Number(const nlohmann::json& v) { Scalar(v); }
  void String(std::string_view v) {
    if (in_list_ && depth_ == 3) {
      if (field_ < 0) return;
      // Text and time members take the text as it is, without wrapping it in a JSON value.
      if (kTakeText<Rec>[field_](list->back(), v, first, *list)) return;
    }
    Scalar(nlohmann::json(std::string(v)));
  }
  void StartObject() { Open(true); }
  void StartArray() { Open(false); }
  void EndObject() { Close(); }
  void EndArray() { Close(); }
  // The value of a member the record does not have is not worth reading.
  bool SkipValue() const { return in_list_ && depth_ == 3 && field_ < 0; }
  void Key(std::string_view k) {
    if (depth_ == 3 && in_list_) {
      // Elements of a list repeat the same keys in the same order: the key after the last one read is likely
      // the next one, whatever it is.
      if (next_ < seen_count_ && Same(seen_[next_].key, k)) {
        field_ = seen_[next_++].field;
        return;
      }
      field_ = FieldIndex(k);
      Remember(k, field_);
    } else if (depth_ == 1) {
      sources_key_ = EqualFold(k, "Sources");
    }
  }

  // What an element cut short by the end of what has arrived must not leave behind.
  struct Saved {
    size_t records;
    int depth, field;
    size_t next;
    Result<void> first;
  };
  // Called before each value the stream reads at its own levels, so every record kept then is whole: read
  // record by record, that is where they are handed over and dropped.
  Saved Mark() {
    if (each && list && !list->empty()) Deliver();
    return {list ? list->size() : 0, depth_, field_, next_, first};
  }
  void Deliver() {
    if (!stopped) {
      for (size_t i = 0; i < list->size(); ++i) {
        if (!(*each)((*list)[i])) {
          stopped = true;
          break;
        }
      }
    }
    list->clear();
  }
  void Rollback(const Saved& m) {
    if (list && list->size() > m.records) list->resize(m.records);
    depth_ = m.depth, field_ = m.field, next_ = m.next, first = m.first;
  }

  bool top_is_object = false;
  bool top_seen = false;
  std::optional<ListOf<Rec>> list;
  Result<void> first;
  const std::function<bool(Rec&)>* each = nullptr;  // record by record when set
  bool stopped = false;

 private:
  // Member i of the record, found by its key the way ObjectDecoder finds it: exact match first, then ignoring
  // letter case unless the member wants its key exact.
  static int FieldIndex(std::string_view k) {
    for (size_t i = 0; i < kMembers<Rec>; ++i)
      if (k == kKeys<Rec>.names[i]) return static_cast<int>(i);
    for (size_t i = 0; i < kMembers<Rec>; ++i)
      if (!kKeys<Rec>.exact[i] && EqualFold(k, kKeys<Rec>.names[i])) return static_cast<int>(i);
    return -1;
  }

  // Keys are short: comparing them a word at a time in place (overlapping loads that stay inside both keys)
  // beats a call to memcmp or a byte loop.
  static bool Same(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char *p = a.data(), *q = b.data();
    auto same = [&]<class W>(W, size_t at) {
      W x, y;
      std::memcpy(&x, p + at, sizeof x);
      std::memcpy(&y, q + at, sizeof y);
      return x == y;
    };
    if (n >= 8) {
      for (size_t i = 0; i + 8 <= n; i += 8)
        if (!same(uint64_t{}, i)) return false;
      return same(uint64_t{}, n - 8);
    }
    if (n >= 4) return same(uint32_t{}, 0) && same(uint32_t{}, n - 4);
    if (n >= 2) return same(uint16_t{}, 0) && same(uint16_t{}, n - 2);
    return n == 0 || *p == *q;
  }

  // The keys of the elements in the order they come, learnt from the first elements (a few, at most).
  void Remember(std::string_view k, int field) {
    for (size_t i = 0; i < seen_count_; ++i) {
      if (seen_[i].key == k) {
        next_ = i + 1;
        return;
      }
    }
    if (seen_count_ < seen_.size()) seen_[seen_count_++] = {std::string(k), field};
    next_ = seen_count_;
  }

  void Note(Result<void> r) {
    if (!r && first) first = r;
  }

  void Set(const nlohmann::json& v) {
    if (field_ >= 0) kDecodeMember<Rec>[field_](list->back(), v, first, *list);
  }

  void Scalar(const nlohmann::json& v) {
    if (depth_ == 0) top_seen = true;
    if (depth_ == 1 && top_is_object && sources_key_) {
      if (v.is_null())
        list.reset();
      else
        Note(std::unexpected(codec::TypeError(v, "list")));
    } else if (in_list_ && depth_ == 2) {
      list->emplace_back();  // an element that is not an object stays a zero record
      if (!v.is_null()) Note(std::unexpected(codec::TypeError(v, "a source record")));
    } else if (in_list_ && depth_ == 3) {
      Set(v);
    }
  }

  void Open(bool object) {
    if (depth_ == 0) top_is_object = object, top_seen = true;
    if (depth_ == 1 && top_is_object && sources_key_) {
      if (object) {
        Note(std::unexpected(codec::TypeError(nlohmann::json::object(), "list")));
      } else {
        in_list_ = true;
        list.emplace();
      }
    } else if (in_list_ && depth_ == 2) {
      list->emplace_back();
      field_ = -1;  // the values of an array element have no keys and must not land in the last member read
      next_ = 0;
      if (!object) Note(std::unexpected(codec::TypeError(nlohmann::json::array(), "a source record")));
    } else if (in_list_ && depth_ == 3 && field_ >= 0) {
      // Every member of a source record is a scalar; unknown members may be anything.
      Note(std::unexpected(codec::TypeError(object ? nlohmann::json::object() : nlohmann::json::array(),
                                            "a source record member")));
    }
    ++depth_;
  }

  void Close() {
    --depth_;
    if (in_list_ && depth_ == 1) in_list_ = false;
  }

  struct Seen {
    std::string key;
    int field;
  };
  int depth_ = 0;
  bool sources_key_ = false;
  bool in_list_ = false;
  int field_ = -1;
  std::array<Seen, 32> seen_;
  size_t seen_count_ = 0;
  size_t next_ = 0;
};

}  // namespace source_list_reading

std::string_view SourceListings::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (room_size_ < text.size()) {
    // Blocks of 64 KB; a longer name gets a block of its own.
    size_t size = std::max<size_t>(text.size(), 1 << 16);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    room_ = blocks_.back().get();
    room_size_ = size;
    block_size_ = size;
  }
  std::memcpy(room_, text.data(), text.size());
  std::string_view kept(room_, text.size());
  room_ += text.size();
  room_size_ -= text.size();
  return kept;
}

void SourceListings::clear() {
  entries_.clear();
  if (blocks_.empty()) return;
  if (blocks_.size() > 1) {
    std::swap(blocks_.front(), blocks_.back());
    blocks_.resize(1);
  }
  room_ = blocks_.front().get();
  room_size_ = block_size_;
}

template <class Rec>
struct SourceListDecoder<Rec>::Impl {
  Each each;
  source_list_reading::SourceListReader<Rec> reader;
  scan::Stream<source_list_reading::SourceListReader<Rec>> stream{reader};
};

template <class Rec>
SourceListDecoder<Rec>::SourceListDecoder() : impl_(std::make_unique<Impl>()) {}
template <class Rec>
SourceListDecoder<Rec>::SourceListDecoder(Each each) : impl_(std::make_unique<Impl>()) {
  impl_->each = std::move(each);
  impl_->reader.each = &impl_->each;
}
template <class Rec>
SourceListDecoder<Rec>::~SourceListDecoder() = default;

template <class Rec>
void SourceListDecoder<Rec>::Feed(std::string_view piece) {
  if (impl_->reader.stopped) return;
  impl_->stream.Feed(piece);
}

template <class Rec>
bool SourceListDecoder<Rec>::Stopped() const {
  return impl_->reader.stopped;
}

template <class Rec>
const Result<void>& SourceListDecoder<Rec>::Problem() const {
  return impl_->reader.first;
}

template <class Rec>
Result<void> SourceListDecoder<Rec>::Finish(bool& listed) {
  auto& r = impl_->reader;
  listed = false;
  if (r.stopped) {
    listed = true;
    return {};
  }
  if (auto ok = impl_->stream.Finish(); !ok) return ok;
  if (r.top_seen && !r.top_is_object) return Fail("cannot decode a list into a source list");
  if (!r.list) return r.first;
  if (r.each) r.Deliver();
  listed = true;
  return r.first;
}

template <class Rec>
Result<void> SourceListDecoder<Rec>::Finish(std::optional<ListOf<Rec>>& out) {
  auto& r = impl_->reader;
  if (auto ok = impl_->stream.Finish(); !ok) {
    out.reset();
    return ok;
  }
  if (r.top_seen && !r.top_is_object) {
    out.reset();
    return Fail("cannot decode a list into a source list");
  }
  out = std::move(r.list);
  return r.first;
}

template class SourceListDecoder<SourceRecord>;
template class SourceListDecoder<SourceListing>;

}  // namespace kelvo::records
