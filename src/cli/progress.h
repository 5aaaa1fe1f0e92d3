#pragma once
// Progress bars drawn on a ProgressSink. On a sink that can be redrawn (a terminal), every bar is one line,
// redrawn in place on a timer and fitted to the terminal's width in display columns (a wide character takes
// two); the cursor is hidden while bars are shown and shown again by Stop or Suspend. On any other sink
// nothing but plain text is written: a bar's label and counters as one line when it is added and when its
// values change, at most once per interval per bar (its last values are written when it is removed), so a log
// keeps one readable line per change.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/context.h"
#include "client/kelvo_client.h"

namespace kelvo::cli {

// The values of one bar and the text it shows. Not thread-safe: the display guards it.
class BarState {
 public:
  using Clock = std::chrono::steady_clock;
  // `eta`: the line ends with the estimated time remaining.
  BarState(std::string label, bool eta, Clock::time_point created);

  // A total of 0 or less takes the current count instead.
  void SetTotal(int64_t total) { total_ = total > 0 ? total : current_; }
  void SetCurrent(int64_t current) { current_ = current; }
  int64_t Current() const { return current_; }
  int64_t Total() const { return total_; }
  const std::string& Label() const { return label_; }

  // "current / total".
  std::string Counters() const;
  // The time elapsed since creation per unit done, times the units still missing, cut to whole seconds and
  // written like 1h2m3s; "0s" before anything is done. Padded on the left to 4 columns.
  std::string Eta(Clock::time_point now) const;
  // Label and counters: the plain form.
  std::string PlainLine() const { return label_ + Counters(); }
  // Label, counters, the bar and the estimate in at most `width` display columns (0 or less: 80). The bar
  // takes the room left and is left out when too little is; a line that does not fit even then is cut.
  std::string Line(int width, Clock::time_point now) const;

 private:
  std::string label_;
  bool eta_;
  Clock::time_point created_;
  int64_t current_ = 0;
  int64_t total_ = 0;
};

// A set of bars on one sink, safe to use from several threads. Owns a drawing thread until Stop.
class ProgressDisplay {
 public:
  using BarId = uint64_t;
  struct Options {
    std::chrono::milliseconds redraw{120};           // terminal redraw period
    std::chrono::milliseconds plain_interval{1000};  // at most one plain line per bar per interval
  };
  // Asked before each redraw on a live sink: the terminal's width when its window changed size since the last
  // call, nothing otherwise.
  using ResizeProbe = std::function<std::optional<int>()>;

  // Without a probe, the sink's width holds.
  ProgressDisplay(ProgressSink& sink, Options options, ResizeProbe resized = {});
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Bars are drawn in the order added. Labels are shown with control characters made visible.
  BarId Add(std::string label, bool eta);
  // Sets the total (see BarState::SetTotal), then the current count. Unknown ids are ignored.
  void Set(BarId id, int64_t total, int64_t current);
  void Remove(const std::vector<BarId>& ids);
  // Live sinks, around a stop of the process (Ctrl-Z): Suspend shows the cursor and draws nothing until
  // Resume, which hides it again and draws the bars anew from the cursor's line down, below what the shell
  // wrote meanwhile (the bars drawn before stay above). Resume without Suspend redraws in place.
  void Suspend();
  void Resume();
  // Draws the last state and gives the terminal its cursor back; the sink is not used after it returns and
  // every later call does nothing. Idempotent.
  void Stop();

 private:
  struct Bar {
    BarState state;
    bool dirty = false;  // plain mode: values not yet written
    BarState::Clock::time_point printed{};
  };
  void Loop();
  // Under mu_.
  void DrawLive(std::string& out, BarState::Clock::time_point now);
  void WritePlain(std::string& out, Bar& bar, BarState::Clock::time_point now);

  ProgressSink& sink_;
  const Options options_;
  const ResizeProbe resized_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::map<BarId, Bar> bars_;  // ids grow, so the map keeps the order of adding
  BarId next_id_ = 1;
  int width_;                  // terminal columns, 0 when unknown
  std::vector<size_t> drawn_;  // the columns of each line drawn last time
  bool cursor_hidden_ = false;
  bool suspended_ = false;
  std::thread thread_;
};

// One self-redrawing line while an upload runs ("Uploading 1.5 MiB of 3.0 MiB at 1.0 MiB/s, 0:02 left"),
// erased when it ends. Only on a sink that can be redrawn: scripted output never sees it. Draws on the
// thread that sends the body.
class UploadProgress {
 public:
  explicit UploadProgress(ProgressSink& sink) : sink_(sink) {}
  ~UploadProgress() { Erase(); }
  UploadProgress(const UploadProgress&) = delete;
  UploadProgress& operator=(const UploadProgress&) = delete;

  // What the upload reports its byte counts to; empty (no progress at all) when the sink is not live. Starts
  // the clock the rate is measured from.
  client::UploadObserver Observer();
  // Removes the line, if one is drawn.
  void Erase();

 private:
  using Clock = std::chrono::steady_clock;
  void Update(uint64_t sent, uint64_t total);

  ProgressSink& sink_;
  Clock::time_point start_, last_;
  bool drawn_ = false;
};

}  // namespace kelvo::cli
