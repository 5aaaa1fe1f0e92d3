#include "cli/progress.h"

#include <algorithm>

#include "cli/visible_controls.h"
#include "config/values.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace kelvo::cli {
namespace {

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kClearLine = "\x1b[K";
constexpr const char* kClearRow = "\x1b[2K";
constexpr const char* kClearBelow = "\x1b[J";

// One line of text whatever the label holds: controls visible, line breaks and tabs as spaces.
std::string OneLine(std::string_view label) {
  std::string s = ShowControls(label);
  for (char& c : s)
    if (c == '\n' || c == '\t') c = ' ';
  return s;
}

// 1023 B, 1.5 KiB, ...
std::string Bytes(double n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  return u == 0 ? Sprintf("%.0f %s", n, kUnits[u]) : Sprintf("%.1f %s", n, kUnits[u]);
}

// m:ss, or h:mm:ss from an hour on.
std::string ClockDuration(double secs) {
  auto s = static_cast<long long>(secs + 0.5);
  if (s >= 3600) return Sprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return Sprintf("%lld:%02lld", s / 60, s % 60);
}

int Columns(std::string_view s) {
  return static_cast<int>(utf8::DisplayWidth(s));
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

BarState::BarState(std::string label, bool eta, Clock::time_point created)
    : label_(std::move(label)), eta_(eta), created_(created) {}

std::string BarState::Counters() const {
  return Sprintf("%lld / %lld", static_cast<long long>(current_), static_cast<long long>(total_));
}

std::string BarState::Eta(Clock::time_point now) const {
  if (current_ <= 0) return Pad("0s", 4);
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - created_).count();
  if (elapsed < 0) elapsed = 0;
  // Per unit, rounded to the nanosecond.
  long double per = static_cast<long double>(elapsed) / static_cast<long double>(current_);
  int64_t per_ns = static_cast<int64_t>(per + 0.5L);
  int64_t missing = total_ - current_;
  if (missing < 0) missing = 0;
  long double remaining = static_cast<long double>(per_ns) * static_cast<long double>(missing);
  constexpr long double kMax = 9.2e18L;
  int64_t ns = remaining > kMax ? static_cast<int64_t>(kMax) : static_cast<int64_t>(remaining);
  ns -= ns % config::kSecond;
  return Pad(config::FormatDuration(ns), 4);
}

std::string BarState::Line(int width, Clock::time_point now) const {
  std::string head = label_ + Counters();
  std::string tail = eta_ ? " " + Eta(now) : "";
  if (width <= 0) width = 80;
  int room = width - Columns(head) - Columns(tail) - 3;  // " [" and "]"
  if (room < 4) {
    std::string line = head + tail;
    return std::string(utf8::CutToWidth(line, static_cast<size_t>(width)));
  }
  std::string bar(static_cast<size_t>(room), '-');
  if (total_ > 0 && current_ > 0) {
    int64_t done =
        current_ >= total_ ? room : static_cast<int64_t>(static_cast<long double>(room) * current_ / total_);
    for (int64_t i = 0; i < done; ++i) bar[static_cast<size_t>(i)] = '=';
    if (done < room) bar[static_cast<size_t>(done)] = '>';
  }
  return head + " [" + bar + "]" + tail;
}

ProgressDisplay::ProgressDisplay(ProgressSink& sink, Options options, ResizeProbe resized)
    : sink_(sink), options_(options), resized_(std::move(resized)), width_(sink.Width()) {
  thread_ = std::thread([this] { Loop(); });
}

ProgressDisplay::~ProgressDisplay() {
  Stop();
}

ProgressDisplay::BarId ProgressDisplay::Add(std::string label, bool eta) {
  std::lock_guard lock(mu_);
  if (stopped_) return 0;
  auto now = BarState::Clock::now();
  BarId id = next_id_++;
  Bar& bar = bars_.emplace(id, Bar{BarState(OneLine(label), eta, now)}).first->second;
  if (!sink_.Live()) {
    std::string out;
    WritePlain(out, bar, now);
    sink_.Write(out);
  }
  return id;
}

void ProgressDisplay::Set(BarId id, int64_t total, int64_t current) {
  std::lock_guard lock(mu_);
  auto it = bars_.find(id);
  if (stopped_ || it == bars_.end()) return;
  BarState& s = it->second.state;
  int64_t old_total = s.Total(), old_current = s.Current();
  s.SetTotal(total);
  s.SetCurrent(current);
  if (s.Total() != old_total || s.Current() != old_current) it->second.dirty = true;
}

void ProgressDisplay::Remove(const std::vector<BarId>& ids) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  std::string out;
  auto now = BarState::Clock::now();
  for (BarId id : ids) {
    auto it = bars_.find(id);
    if (it == bars_.end()) continue;
    if (!sink_.Live() && it->second.dirty) WritePlain(out, it->second, now);
    bars_.erase(it);
  }
  if (sink_.Live()) DrawLive(out, now);
  if (!out.empty()) sink_.Write(out);
}

void ProgressDisplay::Suspend() {
  std::lock_guard lock(mu_);
  if (stopped_ || !sink_.Live() || suspended_) return;
  suspended_ = true;
  if (cursor_hidden_) {
    sink_.Write(kShowCursor);
    cursor_hidden_ = false;
  }
}

void ProgressDisplay::Resume() {
  std::lock_guard lock(mu_);
  if (stopped_ || !sink_.Live()) return;
  if (suspended_) {
    suspended_ = false;
    drawn_.clear();  // where those lines are now is unknown: the shell wrote below them
  }
  std::string out;
  DrawLive(out, BarState::Clock::now());
  if (!out.empty()) sink_.Write(out);
}

void ProgressDisplay::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      // A second Stop (the destructor after an explicit one) only waits for the thread.
    } else {
      stopped_ = true;
      std::string out;
      auto now = BarState::Clock::now();
      if (sink_.Live()) {
        DrawLive(out, now);
        if (cursor_hidden_) out += kShowCursor;
      } else {
        for (auto& [id, bar] : bars_)
          if (bar.dirty) WritePlain(out, bar, now);
      }
      if (!out.empty()) sink_.Write(out);
    }
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ProgressDisplay::Loop() {
  std::unique_lock lock(mu_);
  auto period = sink_.Live() ? options_.redraw : std::min(options_.redraw, options_.plain_interval);
  while (!stopped_) {
    cv_.wait_for(lock, period);
    if (stopped_) break;
    std::string out;
    auto now = BarState::Clock::now();
    if (sink_.Live()) {
      DrawLive(out, now);
    } else {
      for (auto& [id, bar] : bars_)
        if (bar.dirty && now - bar.printed >= options_.plain_interval) WritePlain(out, bar, now);
    }
    if (!out.empty()) sink_.Write(out);
  }
}

void ProgressDisplay::DrawLive(std::string& out, BarState::Clock::time_point now) {
  if (suspended_) return;  // the terminal is the shell's
  bool resized = false;
  if (resized_)
    if (auto width = resized_()) width_ = *width, resized = true;
  if (bars_.empty() && drawn_.empty()) return;
  if (!cursor_hidden_) {
    out += kHideCursor;
    cursor_hidden_ = true;
  }
  // Back to the first line drawn last time, then every line over again; what is left below goes. A window
  // made narrower since has wrapped every line that no longer fits onto more rows (terminals reflow their
  // lines on a resize), and those rows are climbed and cleared too.
  auto columns = static_cast<size_t>(width_ > 0 ? width_ : 80);
  size_t rows = 0;
  for (size_t w : drawn_) rows += std::max<size_t>(1, (w + columns - 1) / columns);
  if (rows > 0) out += Sprintf("\x1b[%zuA", rows);
  out += '\r';
  // One column spare, so that a full line never makes the terminal wrap.
  int width = std::max(1, static_cast<int>(columns) - 1);
  drawn_.clear();
  for (auto& [id, bar] : bars_) {
    std::string line = bar.state.Line(width, now);
    drawn_.push_back(utf8::DisplayWidth(line));
    // A row the terminal wrapped on the resize stays marked as continued until it is cleared whole, and a
    // later resize would join it to the row below.
    if (resized) out += kClearRow;
    out += line;
    out += kClearLine;
    out += '\n';
  }
  out += kClearBelow;
}

void ProgressDisplay::WritePlain(std::string& out, Bar& bar, BarState::Clock::time_point now) {
  out += bar.state.PlainLine();
  out += '\n';
  bar.dirty = false;
  bar.printed = now;
}

client::UploadObserver UploadProgress::Observer() {
  if (!sink_.Live()) return {};
  start_ = Clock::now();
  return [this](uint64_t sent, uint64_t total) { Update(sent, total); };
}

void UploadProgress::Erase() {
  if (!drawn_) return;
  sink_.Write("\r\033[K");
  drawn_ = false;
}

void UploadProgress::Update(uint64_t sent, uint64_t total) {
  auto now = Clock::now();
  // The first piece draws at once, then ten times a second at most.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && sent < total) return;
  last_ = now;
  double secs = std::chrono::duration<double>(now - start_).count();
  double rate = secs > 0 ? static_cast<double>(sent) / secs : 0;
  std::string line =
      "Uploading " + Bytes(static_cast<double>(sent)) + " of " + Bytes(static_cast<double>(total));
  if (rate > 0 && secs >= 0.5) {  // earlier rates say little
    line += " at " + Bytes(rate) + "/s, " + ClockDuration(static_cast<double>(total - sent) / rate) + " left";
  }
  int width = sink_.Width();
  if (width > 1 && line.size() >= static_cast<size_t>(width)) line.resize(static_cast<size_t>(width - 1));
  sink_.Write("\r" + line + "\033[K");
  drawn_ = true;
}

}  // namespace kelvo::cli
