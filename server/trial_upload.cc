// Package uploads: multipart bodies read as they arrive, remote tokens, the packages an upload adds.
#include <algorithm>
#include <cstring>

#include "trial_model.h"

namespace kelvo::trial {

namespace {

// Limits on what the reader holds in memory for one part: its head, and the value of a plain
// field. File contents have no limit here, as they are not kept.
constexpr size_t kMaxPartHead = 16 * 1024;
constexpr size_t kMaxField = 64 * 1024;

// The name and version of an uploaded file, from its name: "<name>_<version>" before the archive extension.
void UploadNameAndVersion(std::string file, std::string& name, std::string& version) {
  auto slash = file.find_last_of("/\\");
  if (slash != std::string::npos) file = file.substr(slash + 1);
  // At most one extension is cut, and a file named just .zip keeps its name. pkgs/foo_1.2.tar.gz
  // ends as foo and 1.2, foo.zip as foo and 0.0.0.
  for (const char* ext : {".tar.gz", ".tgz", ".zip"})
    if (file.size() > std::strlen(ext) && Lower(file).ends_with(ext)) {
      file.resize(file.size() - std::strlen(ext));
      break;
    }
  auto us = file.find('_');
  name = file.substr(0, us);
  version = us == std::string::npos ? "0.0.0" : file.substr(us + 1);
  if (version.empty()) version = "0.0.0";
}

// A quoted attribute of a part's head, e.g. filename="a.tar.gz". The writer escapes backslashes and quotes
// in names; that is undone.
std::string PartAttribute(const std::string& head, const std::string& key) {
  auto k = head.find(key + "=\"");
  if (k == std::string::npos) return "";
  std::string out;
  for (size_t i = k + key.size() + 2; i < head.size() && head[i] != '"'; ++i) {
    if (head[i] == '\\' && i + 1 < head.size()) ++i;
    out += head[i];
  }
  return out;
}

}  // namespace

MultipartReader::MultipartReader(const std::string& content_type) {
  auto b = content_type.find("boundary=");
  if (b == std::string::npos) {
    state_ = State::kBad;
    return;
  }
  std::string boundary = content_type.substr(b + 9);
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  delim_ = "--" + boundary;
  // The line break before a delimiter belongs to the delimiter, so content is searched for this
  // longer form and does not get the CRLF at its end. The first delimiter may open the body
  // without one, hence the separate delim_.
  next_ = "\r\n" + delim_;
}

void MultipartReader::Write(const char* p, size_t n) {
  if (state_ == State::kEnd || state_ == State::kBad) return;
  buf_.append(p, n);
  // One write may end a part and hold others whole, so steps go on until one needs more bytes.
  while (Step()) {
  }
}

bool MultipartReader::Finish(std::vector<Part>& parts) {
  // A body that stopped before the closing delimiter has not reached kEnd, so a cut-off upload
  // yields no parts at all.
  if (state_ != State::kEnd) return false;
  parts = std::move(parts_);
  return true;
}

// Moves on as far as the buffered bytes allow; false when more are needed (or the body is done with).
bool MultipartReader::Step() {
  switch (state_) {
    case State::kPreamble: {
      size_t at = buf_.find(delim_);
      if (at == std::string::npos) {
        // The delimiter may be split between two writes, so its length less one is kept: for --abc
        // the last 4 bytes.
        if (buf_.size() >= delim_.size()) buf_.erase(0, buf_.size() - delim_.size() + 1);
        return false;
      }
      buf_.erase(0, at + delim_.size());
      state_ = State::kAfterDelimiter;
      return true;
    }
    case State::kAfterDelimiter:
      if (buf_.size() < 2) return false;
      // After a delimiter, two hyphens close the body and CRLF opens the next part's head; any
      // other pair makes the body bad. Whatever follows the closing delimiter is dropped.
      if (buf_.compare(0, 2, "--") == 0) {
        state_ = State::kEnd;
        buf_.clear();
        return false;
      }
      state_ = buf_.compare(0, 2, "\r\n") == 0 ? State::kHead : State::kBad;
      buf_.erase(0, 2);
      return state_ == State::kHead;
    case State::kHead:
      return StepHead();
    case State::kContent:
      return StepContent();
    case State::kEnd:
    case State::kBad:
      buf_.clear();
      return false;
  }
  return false;
}

bool MultipartReader::StepHead() {
  size_t end = buf_.find("\r\n\r\n");
  if (end == std::string::npos) {
    // Without this limit a body lacking the blank line after a head would be buffered whole.
    if (buf_.size() > kMaxPartHead) state_ = State::kBad;
    return false;
  }
  std::string head = buf_.substr(0, end);
  buf_.erase(0, end + 4);
  cur_ = Part{};
  cur_.name = PartAttribute(head, "name");
  cur_.filename = PartAttribute(head, "filename");
  // A new digest for each part; otherwise the checksum of a second file would cover the first one
  // as well.
  digest_ = Digest{};
  state_ = State::kContent;
  return true;
}

bool MultipartReader::StepContent() {
  size_t at = buf_.find(next_);
  // Without a delimiter in the buffer, all but the last next_.size() - 1 bytes must be content. If
  // next_ is CRLF and --abc, 7 bytes, and 100 are buffered, 94 are taken and 6 wait, as they may
  // be the start of the delimiter.
  size_t take = at != std::string::npos       ? at
                : buf_.size() >= next_.size() ? buf_.size() - next_.size() + 1
                                              : 0;
  if (!cur_.filename.empty()) {
    digest_.Add(buf_.data(), take);  // a file is kept as its size and checksum only
  } else if (cur_.value.size() + take <= kMaxField) {
    cur_.value.append(buf_, 0, take);
  } else {
    state_ = State::kBad;
    return false;
  }
  cur_.size += take;
  if (at == std::string::npos) {
    buf_.erase(0, take);
    return false;
  }
  buf_.erase(0, at + next_.size());
  cur_.checksum = digest_.Hex();
  parts_.push_back(std::move(cur_));
  state_ = State::kAfterDelimiter;
  return true;
}

namespace {

// Takes an upload's body for the model as it arrives.
class UploadSink : public testing::BodySink {
 public:
  // Upload gets this object back from req.sink and calls Finish on the reader, which is why reader
  // is public.
  explicit UploadSink(const std::string& content_type) : reader(content_type) {}
  void Write(const char* data, size_t size) override { reader.Write(data, size); }
  MultipartReader reader;
};

}  // namespace

std::shared_ptr<testing::BodySink> TrialModel::StreamBody(const RecordedRequest& head) {
  auto seg = SplitPath(head.path);
  uint64_t id = 0;
  // Only a POST to a path such as /__api__/sources/7/packages gets a sink. For a request without
  // one Upload parses req.body instead.
  if (head.method != "POST" || seg.size() != 4 || seg[0] != "__api__" || seg[1] != "sources" ||
      !ParseId(seg[2], id) || (seg[3] != "packages" && seg[3] != "binaries"))
    return nullptr;
  std::string type = head.Header("Content-Type");
  if (Lower(type).find("multipart/") == std::string::npos) return nullptr;
  return std::make_shared<UploadSink>(type);
}

Reply TrialModel::UploadPackages(Ctx& c) {
  return Upload(c.req, c.source->id, false, c.remote);
}

Reply TrialModel::UploadBinaries(Ctx& c) {
  return Upload(c.req, c.source->id, true, c.remote);
}

// The refusal of a remote upload's token, checked before anything else is looked at.
std::optional<Reply> TrialModel::CheckToken(const RecordedRequest& req, uint64_t source_id) const {
  std::string auth = req.Header("Authorization");
  // 7 is the length of "Bearer " with its space, so an empty token is refused like a missing
  // header.
  if (!auth.starts_with("Bearer ") || auth.size() == 7) return Error(13);
  std::string hash = Sha256Hex(auth.substr(7));
  const Token* t = nullptr;
  for (const auto& x : tokens_)
    if (x.token_sha256 == hash) t = &x;
  if (!t) return Error(38);
  if (t->revoked) return Error(39);
  if (t->expires && t->expires <= Now()) return Error(11, "The token has expired.");
  if (!t->all_sources && std::find(t->sources.begin(), t->sources.end(), source_id) == t->sources.end())
    return Error(11);
  return std::nullopt;
}

Reply TrialModel::Upload(const RecordedRequest& req, uint64_t source_id, bool binary, bool remote) {
  if (offline_) return Unavailable();
  // source_id must name an existing source, since s is used unchecked; both callers pass the id of
  // c.source.
  Source* s = FindSource(source_id);
  if (remote)
    if (auto refused = CheckToken(req, source_id)) return *refused;
  if (s->type != SourceType::kLocal && !(binary && s->type == SourceType::kGit))
    return Error(14, binary ? "Binary packages can only be added to Git and Local sources."
                            : "Packages can only be added to local sources.");
  std::vector<MultipartReader::Part> parts;
  bool parsed;
  // A streamed body was parsed while it arrived; otherwise the whole body is run through the same
  // reader now, so both ways give the same parts.
  if (auto* sink = dynamic_cast<UploadSink*>(req.sink.get())) {
    parsed = sink->reader.Finish(parts);
  } else {
    MultipartReader reader(req.Header("Content-Type"));
    reader.Write(req.body.data(), req.body.size());
    parsed = reader.Finish(parts);
  }
  if (!parsed) return Error(18);
  UploadPlan plan{.source = s, .binary = binary};
  // Fields are gathered before any file is looked at, because overwrite and distro may come after
  // the files in the body. Of repeated fields the last counts.
  for (const auto& p : parts) {
    if (p.name == "overwrite") plan.overwrite = p.value == "true";
    if (p.name == "distro") plan.distro = p.value;
  }
  if (binary && !KnownDistro(plan.distro)) return Error(30, "Unknown distribution name.");
  if (auto refused = PlanUpload(parts, plan)) return *refused;
  return CarryOut(plan);
}

// Checks every file first, so that nothing is added when one is refused.
std::optional<Reply> TrialModel::PlanUpload(const std::vector<MultipartReader::Part>& parts,
                                            UploadPlan& plan) {
  // Indices, not pointers: adding packages later grows packages_.
  for (size_t i = 0; i < packages_.size(); ++i) {
    const Package& p = packages_[i];
    // Only packages still present for the same distro can collide; a deleted version can be added
    // again, and a binary for another distro stands beside this one.
    if (p.source_id == plan.source->id && !p.tran_delete && p.distro == plan.distro)
      plan.existing[{p.name, p.version}] = i;
  }
  for (const auto& p : parts) {
    if (p.filename.empty()) continue;
    UploadPlan::Item it;
    UploadNameAndVersion(p.filename, it.name, it.version);
    it.checksum = p.checksum;
    it.size = static_cast<int64_t>(p.size);
    auto e = plan.existing.find({it.name, it.version});
    // The same name, version and checksum is no conflict: CarryOut passes over such a file, so
    // repeating an upload succeeds.
    if (e != plan.existing.end() && !plan.overwrite && packages_[e->second].checksum != it.checksum)
      return Error(21, "Package " + it.name + " " + it.version + " already exists in source '" +
                           plan.source->name +
                           "' with different contents; add it with --replace to overwrite it.");
    plan.items.push_back(it);
  }
  return std::nullopt;
}

Reply TrialModel::CarryOut(const UploadPlan& plan) {
  uint64_t source_id = plan.source->id;
  // The transaction comes first because new packages and replaced ones take its id. It is added
  // even when every file turns out to be present already.
  Tx& t = NewTx(source_id, plan.binary ? TxType::kBinaryAdd : TxType::kAdd, "add");
  J results = J::array();
  for (const auto& it : plan.items) {
    auto e = plan.existing.find({it.name, it.version});
    bool replaced = false;
    if (e != plan.existing.end()) {
      if (packages_[e->second].checksum == it.checksum && !plan.overwrite) {
        if (plan.binary)
          results.push_back({{"BinaryRecord", J::object()},
                             {"PackageRecord", PackageRecordJson(packages_[e->second])},
                             {"Replaced", false}});
        continue;
      }
      packages_[e->second].tran_delete = t.id;
      replaced = true;
    }
    Package p;
    p.id = next_id_++;
    p.source_id = source_id;
    p.name = it.name;
    p.version = it.version;
    p.checksum = it.checksum;
    p.size = it.size;
    p.distro = plan.binary ? plan.distro : "";
    p.tran_create = t.id;
    p.occurred = t.created;
    packages_.push_back(p);
    ++t.added;
    // p is a local copy, so the reference AddBinary gets stays valid when it grows packages_. The
    // source record it may add is not counted in t.added.
    if (plan.binary) results.push_back(AddBinary(p, replaced));
  }
  plan.source->last_sync = t.created;
  return plan.binary ? Json(results) : NoContent();
}

// A binary of a package the source does not hold yet brings its package record along.
J TrialModel::AddBinary(const Package& p, bool replaced) {
  bool has_source = std::any_of(packages_.begin(), packages_.end(), [&](const Package& x) {
    return x.source_id == p.source_id && x.name == p.name && x.version == p.version && x.distro.empty() &&
           !x.tran_delete;
  });
  if (!has_source) {
    // The copy keeps transaction, checksum and size, but needs an id of its own and an empty
    // distro, which is what marks a record as the source package.
    Package src = p;
    src.id = next_id_++;
    src.distro.clear();
    packages_.push_back(src);
  }
  return {{"BinaryRecord",
           {{"id", p.id},
            {"package_id", p.id},
            {"checksum", p.checksum},
            {"r_version", "4.4"},
            {"distro", p.distro},
            {"arch", "x86_64"},
            {"ash", p.checksum.substr(0, 12)}}},
          {"PackageRecord", PackageRecordJson(p)},
          {"Replaced", replaced}};
}

}  // namespace kelvo::trial
