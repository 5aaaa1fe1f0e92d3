/*
 * Checks the configuration from its model up to live reloading. The Model tests look at the table
 * of sections and keys, at the defaults, and at text and overrides parsed into a configuration
 * bound to that table. The Load tests go through files: a Holder receives the first configuration
 * from InitConfigCLIFromText, and a Reloader later reads the same path again and swaps in a new
 * one. Environment variables come in as explicit maps, so results do not hang on the shell that
 * runs the tests.
 */
#include "config/model.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "config/holder.h"
#include "config/load.h"
#include "config/reload.h"
#include "expect_result.h"

namespace kelvo::config {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

// The path is built from a source directory fixed at compile time, so the test data is found
// whatever the working directory is.
std::string Testdata(const std::string& name) {
  return std::string(KELVO_SOURCE_DIR) + "/tests/unit/config/testdata/" + name;
}

// A temporary file removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array,
    // and path_ may be taken from it only after the call. The descriptor is closed at once because
    // the content is written through a stream that opens the file by name. LoadFromFileAndMessages
    // relies on the name starting with "/tmp/".
    char p[] = "/tmp/kelvo-config-XXXXXX";
    int fd = mkstemp(p);
    path_ = p;
    close(fd);
    std::ofstream(path_) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Model, SectionsInModelOrder) {
  std::vector<std::string> names;
  // A star marks a section that takes a subsection name. The vectors are compared element by
  // element, so moving a section in the model fails here just as adding or removing one does.
  for (const auto& s : ConfigurationModel().sections) names.push_back(s.name + (s.keyed ? "*" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Server",
                                             "Authentication",
                                             "Binaries",
                                             "Cluster",
                                             "Migration",
                                             "Default_Builder",
                                             "Builder*",
                                             "LocalBuilderSystem",
                                             "Cache",
                                             "API",
                                             "HTTP",
                                             "HTTPS",
                                             "HttpRedirect",
                                             "UsageData",
                                             "Metrics",
                                             "Tracing",
                                             "Manifest",
                                             "CRAN",
                                             "Distros",
                                             "SystemRequirements",
                                             "Bioconductor",
                                             "PyPI",
                                             "Git",
                                             "Database",
                                             "Sqlite",
                                             "Postgres",
                                             "PostgresPool",
                                             "Proxy",
                                             "Storage",
                                             "StorageAudit",
                                             "StorageAlerts*",
                                             "FileStorage*",
                                             "S3Storage*",
                                             "Swagger",
                                             "Priorities",
                                             "Priority*",
                                             "Debug",
                                             "Launcher",
                                             "Default_EvictionPolicy",
                                             "EvictionPolicy*",
                                             "Logging"}));
}

TEST(Model, KeysAreUniqueAndDefaultsParse) {
  for (const auto& s : ConfigurationModel().sections) {
    std::set<std::string> seen;
    for (const auto& k : s.record->keys) {
      // An alias replaces the member name in the file, so uniqueness is checked on the name a user
      // would type. The set is new for each section: two sections may share a key name.
      std::string file_name = k.alias.empty() ? k.name : k.alias;
      EXPECT_TRUE(seen.insert(file_name).second) << s.name << "." << file_name;
      if (!k.default_text) continue;
      // Each default is parsed into its own empty configuration, so no key can lean on what an
      // earlier one stored. A keyed section has no record until a subsection exists, hence the
      // made-up name "x".
      Configuration scratch;
      void* rec = s.keyed ? s.member(&scratch, "x", nullptr) : s.plain(&scratch);
      auto r = k.set_from_file(rec, *k.default_text, nullptr);
      // error() is read only when the parse failed, because a successful result holds no error to
      // read.
      EXPECT_TRUE(r) << s.name << "." << k.name << ": " << (r ? "" : r.error().message);
    }
  }
}

TEST(Model, Defaults) {
  auto cfg = NewDefaultConfiguration({{"VORLAN_PM_KUBE_TOKEN", "tok"}, {"TMPDIR", "/scratch"}});
  EXPECT_EQ(cfg->Server.DataDir, "/var/lib/vorlan-pm");
  EXPECT_EQ(cfg->Server.GetSockFilePath(), "/var/run/vorlan-pm/vorlan-pm.sock");
  EXPECT_EQ(cfg->Server.GetPIDFilePath(), "./vorlan-pm.pid");
  EXPECT_EQ(cfg->Server.EncryptionKeyPath, "");
  EXPECT_EQ(cfg->Server.LauncherDir, "");
  EXPECT_EQ(cfg->Server.CacheTimeout.String(), "1m5s");
  // Sizes are compared in bytes: 100 * 1024 * 1024 = 104857600 here, and 32 * 1024 = 32768 for the
  // rewrite buffer.
  EXPECT_EQ(cfg->Server.MemoryCacheSize.Bytes(), 104857600u);
  EXPECT_EQ(cfg->Server.PackageRewriteBufferSize.Bytes(), 32768u);
  EXPECT_TRUE(cfg->Server.UsageDataEnabled);
  EXPECT_EQ(cfg->Server.TempDir, "/scratch");
  EXPECT_EQ(cfg->Database.GetProvider(), "sqlite3");
  EXPECT_TRUE(cfg->Database.SchemaModifier);
  EXPECT_EQ(cfg->HTTPS.MinimumTLS.String(), "1.1");
  EXPECT_EQ(cfg->HTTPS.MaximumTLS.Version(), 772);
  EXPECT_EQ(cfg->Default_Builder.KubeToken, "tok");
  EXPECT_EQ(cfg->Default_Builder.KubeWatchTimeout, 180);
  EXPECT_EQ(cfg->Default_Builder.S3BucketRegion, "us-east-1");
  ASSERT_EQ(cfg->Builder.size(), 1u);
  EXPECT_EQ(cfg->Builder.at("default").MaxJobConc, 0);  // not a copy of Default_Builder
  // 720 hours is 30 days; the comparison is made in nanoseconds, the unit of kHour.
  EXPECT_EQ(cfg->Default_EvictionPolicy.MaxAge.Nanoseconds(), 720 * kHour);
  EXPECT_TRUE(cfg->EvictionPolicy.empty());
  EXPECT_EQ(cfg->Launcher.Port, 5561u);
  EXPECT_EQ(cfg->Git.TagMatching, R"(^v?\d+([\.-]\d+){0,3}$)");
  EXPECT_EQ(cfg->Bioconductor.ManifestURL, std::string(kDefaultSyncServiceURL) + "/bioc");
  EXPECT_EQ(cfg->PyPI.PauseTime.String(), "300ms");
  EXPECT_EQ(cfg->Priorities.List(), (std::vector<int64_t>{0, 1}));
  EXPECT_TRUE(cfg->Debug.Stacks);
  EXPECT_EQ(cfg->Logging.SystemLogLevel.value, "");
  EXPECT_EQ(cfg->SourceFile(), "");
  EXPECT_NE(cfg->GetLogger(), nullptr);

  // Only the snapshot given counts: without the variables, the fixed fallbacks.
  auto bare = NewDefaultConfiguration({{"TMPDIR", ""}});
  // TMPDIR is present in this snapshot but empty. The empty text is not taken as a directory, and
  // /tmp is used instead.
  EXPECT_EQ(bare->Server.TempDir, "/tmp");
  EXPECT_EQ(bare->Default_Builder.KubeToken, "");
}

TEST(Model, PathAccessors) {
  ServerSection s;
  struct Case {
    const char* dir;
    // The directory is tidied before the file name is joined on: doubled and trailing slashes
    // collapse, "/a/b/../c" folds to "/a/c", and an empty directory becomes "." so that the path
    // stays relative instead of landing in the root.
    const char* want;
  } cases[] = {{"/tmp//sockets/", "/tmp/sockets/vorlan-pm.sock"},
               {"", "./vorlan-pm.sock"},
               {"/a/b/../c", "/a/c/vorlan-pm.sock"}};
  for (const auto& c : cases) {
    s.SockFileDir = c.dir;
    EXPECT_EQ(s.GetSockFilePath(), c.want) << c.dir;
  }
  s.DataDir = "/data/";
  s.LauncherDir = "/data/launcher";
  EXPECT_EQ(s.ServiceModePath(), "/data/vorlan-pm-mode");
  // The cluster name "default" is left out of the file name, while another name such as "east" is
  // put in before the extension.
  EXPECT_EQ(s.LauncherKubePluginConfigFile("default"), "/data/launcher/launcher.kubernetes.conf");
  EXPECT_EQ(s.LauncherKubePluginConfigFile("east"), "/data/launcher/launcher.kubernetes.east.conf");
  EXPECT_EQ(s.LauncherKubeProfileConfigFile("east"), "/data/launcher/launcher.kubernetes.east.profiles.conf");
  EXPECT_EQ(s.LauncherCustomLogsDir(), "/data/launcher/custom_logs");
  EXPECT_EQ(s.MacroSweepInterval().String(), "30s");
  BuilderConfig b;
  b.EnablePackageBuilds = true;
  // Local builds need package builds switched on and Kubernetes switched off. The two flags are
  // set one after the other so that each half of the condition shows.
  EXPECT_TRUE(b.LocalBuildsEnabled());
  b.KubeEnabled = true;
  EXPECT_FALSE(b.LocalBuildsEnabled());
}

TEST(Model, RealisticFileLoadsWithOverrides) {
  auto cfg = NewDefaultConfiguration({});
  // An override is named prefix, section, key in capitals. For a keyed section the subsection name
  // goes in the middle with its own case, as in "packages" and "new", since that name is the map
  // key looked up below.
  EnvMap env = {{"VORLANPM_SERVER_SOCKFILEDIR", "/run/pm"},
                {"VORLANPM_S3STORAGE_packages_REGION", "us-west-2"},
                {"VORLANPM_BUILDER_new_KUBEOS", "windows"},
                {"VORLANPM_SERVER_RVERSIONS", "/opt/R/4.4.0"}};
  std::ifstream in(Testdata("realistic.gcfg"));
  // The extra parentheses around the first iterator keep this line from being parsed as the
  // declaration of a function called text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An unreadable file gives an empty string, and empty text loads without error, so without this
  // check the test would fail further down with misleading differences.
  ASSERT_FALSE(text.empty());
  auto r = readWithMapInto(text, env, "VORLANPM", Bind(ConfigurationModel(), *cfg));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(cfg->Server.GetSockFilePath(), "/run/pm/vorlan-pm.sock");
  EXPECT_EQ(cfg->Server.DataDir, "/srv/vorlan-pm/data");
  // Exactly one entry is expected, the one from the override; a list override is not added to
  // other entries.
  EXPECT_EQ(cfg->Server.RVersions, std::vector<std::string>{"/opt/R/4.4.0"});
  EXPECT_EQ(cfg->Server.CustomHeaders.size(), 2u);
  EXPECT_EQ(cfg->Server.CustomHeaders[1], "Content-Security-Policy: default-src 'self'; img-src *");
  EXPECT_TRUE(cfg->Server.HideVersion);
  EXPECT_EQ(cfg->Server.UsageDataRetention, 365);
  EXPECT_EQ(cfg->Server.ReadTimeout.String(), "2m30s");
  EXPECT_EQ(cfg->Server.LandingPage, "/srv/vorlan-pm/landing page.html");
  EXPECT_EQ(cfg->Database.Provider, "postgres");
  EXPECT_EQ(cfg->HTTPS.MinimumTLS.Version(), 771);
  EXPECT_EQ(cfg->HttpRedirect.Target, "https://packages.example.org");
  EXPECT_EQ(cfg->Builder.at("gpu").MaxJobConc, 6);  // seeded from Default_Builder
  EXPECT_TRUE(cfg->Builder.at("gpu").KubeEnabled);
  EXPECT_EQ(cfg->Builder.at("new").KubeOS, "windows");
  // The subsection gets its KubeOS from the override alone, yet it carries the 6 of
  // Default_Builder too: seeding also reaches sections that an override touches.
  EXPECT_EQ(cfg->Builder.at("new").MaxJobConc, 6);
  // This entry is already there before the file is read, as the Defaults test shows, so it keeps
  // its 0 and does not pick up the 6.
  EXPECT_EQ(cfg->Builder.at("default").MaxJobConc, 0);
  EXPECT_EQ(cfg->Git.TagMatching, R"(^v?\d+(\.\d+){0,2}$)");
  EXPECT_EQ(cfg->S3Storage.at("").S3ForcePathStyle, true);
  EXPECT_EQ(cfg->S3Storage.at("packages").Region, "us-west-2");
  EXPECT_EQ(cfg->S3Storage.at("packages").SkipValidation, false);
  // nullopt records that nothing set this key, which a plain false could not tell apart from a
  // deliberate "false".
  EXPECT_EQ(cfg->S3Storage.at("packages").DisableSSL, std::nullopt);
  EXPECT_EQ(cfg->Priority.at("0").MaxConcurrency, 4);
  EXPECT_EQ(cfg->Debug.Log.String(), "sync cache git");
  // Compared with the loaded default section rather than a literal, so the check holds whatever
  // age the test file gives it.
  EXPECT_EQ(cfg->EvictionPolicy.at("binaries").MaxAge.String(), cfg->Default_EvictionPolicy.MaxAge.String());
  EXPECT_EQ(cfg->EvictionPolicy.at("cache").Exceptions, (std::vector<std::string>{"keep-me", "and-me"}));
  EXPECT_EQ(cfg->Logging.SystemLogLevel.value, "WARN");
  // Loading takes no key and leaves the text as stored. Turning it into the real password is a
  // separate step, done through TryDecrypt.
  EXPECT_EQ(cfg->Postgres.Password.text, "c2LitvL8XIQxg4O0u1Sz");
  EXPECT_EQ(cfg->LocalBuilderSystem.RVersion.Raw, "4.3.1");
  EXPECT_EQ(cfg->Tracing.Param, 0.25);
}

TEST(Model, FileNamesAndEnvNames) {
  auto cfg = NewDefaultConfiguration({});
  auto model = Bind(ConfigurationModel(), *cfg);
  // Both sections are recognised, since letter case is ignored and a hyphen may stand for the
  // underscore; an unknown section would be reported without a variable. Only the keys fail: the
  // file spells the list RVersion, and "kube-token" does not match KubeToken. Both problems are
  // gathered under one "warnings:" heading instead of stopping at the first.
  auto r =
      readWithMapInto("[server]\nRVersions = /x\n[default-builder]\nkube-token = a\n", {}, "VORLANPM", model);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "warnings:\ncan't store data at section \"server\", variable \"RVersions\"\n"
            "can't store data at section \"default-builder\", variable \"kube-token\"\n");
  auto env = readWithMapInto("[SERVER]\nsockfiledir = /f\n",
                             {{"VORLANPM_DEFAULT_BUILDER_KUBETOKEN", "k"},
                              {"VORLANPM_HTTPS_MINIMUMTLS", "1.3"},
                              {"VORLANPM_SERVER_RVERSION", "/ignored"}},
                             "VORLANPM", model);
  ASSERT_TRUE(env) << env.error().message;
  EXPECT_EQ(cfg->Server.SockFileDir, "/f");
  EXPECT_EQ(cfg->Default_Builder.KubeToken, "k");
  EXPECT_EQ(cfg->HTTPS.MinimumTLS.String(), "1.3");
  EXPECT_TRUE(cfg->Server.RVersions.empty());
  auto tls = readWithMapInto("", {{"VORLANPM_HTTPS_MINIMUMTLS", "1.4"}}, "VORLANPM", model);
  EXPECT_EQ(FailureOf(tls).message, "invalid TLSVersion value '1.4'. Allowed values are [1.0 1.1 1.2 1.3]");
  // A key without an equals sign is a blank value, which is different from an empty one, and this
  // type refuses it.
  auto blank = readWithMapInto("[HTTPS]\nMinimumTLS\n", {}, "VORLANPM", model);
  EXPECT_EQ(FailureOf(blank).message,
            "blank value not supported for type at section \"HTTPS\", variable \"MinimumTLS\"");
}

// Include directives are not followed: an include section is an unknown section like any other.
TEST(Model, IncludeIsNotFollowed) {
  auto cfg = NewDefaultConfiguration({});
  auto r = readWithMapInto("[include]\npath = /etc/passwd\n[includeIf \"gitdir:/\"]\npath = /x\n", {},
                           "VORLANPM", Bind(ConfigurationModel(), *cfg));
  ASSERT_FALSE(r);
  // The message names no variable because the section itself is unknown. Comparing just the start
  // leaves room for what is reported about the second section.
  EXPECT_TRUE(r.error().message.starts_with("warnings:\ncan't store data at section \"include\"\n"))
      << r.error().message;
}

// "1d" in the file and "2d" in an override count on the caller's clock and zone (here the day before Berlin
// changes to summer time), not the process's.
TEST(Load, CalendarDurationsCountOnTheCallersClockAndZone) {
  auto berlin = TimeZone::FromRule("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(berlin);
  // The clock stands at 13:00 in Berlin on 30 March. One day later 13:00 is already summer time,
  // or 11:00 UTC, so "1d" lasts 23 hours; "2d" crosses the same change once and lasts 47. Counting
  // days as 24 hours would give 24 and 48.
  const Calendar calendar{[] { return std::chrono::system_clock::from_time_t(1711800000); },  // 03-30 12:00Z
                          *berlin};
  auto cfg = NewDefaultConfiguration({});
  ASSERT_TRUE(loadFromText(*cfg, "/x.gcfg", "[Server]\nCacheTimeout = 1d\n",
                           {{"VORLANPM_SERVER_READTIMEOUT", "2d"}}, &calendar));
  EXPECT_EQ(cfg->Server.CacheTimeout.Nanoseconds(), 23 * kHour);
  EXPECT_EQ(cfg->Server.ReadTimeout.Nanoseconds(), 47 * kHour);

  TempFile file("[Server]\nCacheTimeout = 1d\n");
  auto holder = std::make_shared<Holder>();
  // The start-up text is empty although the file holds "1d", so the 23 hours checked at the end
  // can only come from the reload, which must use the calendar given to the Reloader.
  ASSERT_TRUE(InitConfigCLIFromText(*holder, file.path(), "", {}, nullptr, &calendar));
  ASSERT_TRUE(Reloader(
                  holder, {}, [](std::string_view) {}, calendar)
                  .ReloadOnce());
  EXPECT_EQ(holder->GetConfig()->Server.CacheTimeout.Nanoseconds(), 23 * kHour);
}

TEST(Load, LoadFromFileAndMessages) {
  TempFile good("[Server]\nDataDir = /d\n");
  auto cfg = NewDefaultConfiguration({});
  ASSERT_TRUE(loadFromFile(*cfg, good.path(), {{"VORLANPM_SERVER_SOCKFILEDIR", "/from-env"}}));
  EXPECT_EQ(cfg->SourceFile(), good.path());
  EXPECT_EQ(cfg->Server.DataDir, "/d");
  EXPECT_EQ(cfg->Server.SockFileDir, "/from-env");

  // A relative path is reported as passed and remembered as absolute.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The working directory belongs to the whole process, so it is put back before the message is
  // checked. The steps in between use EXPECT, which carries on after a failure; an ASSERT there
  // would return early and leave later tests running in /tmp.
  ASSERT_EQ(chdir("/tmp"), 0);
  // Dropping the five characters of "/tmp/" leaves the bare file name, which is relative to the
  // new working directory.
  std::string rel = good.path().substr(5);
  auto rel_cfg = NewDefaultConfiguration({});
  EXPECT_TRUE(loadFromFile(*rel_cfg, rel, {}));
  EXPECT_EQ(rel_cfg->SourceFile(), good.path());
  auto missing = loadFromFile(*rel_cfg, "no-such.gcfg", {});
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(
      FailureOf(missing).message,
      "Could not load configuration file no-such.gcfg. Please ensure that the file exists and is readable by "
      "your user or group. stat /tmp/no-such.gcfg: no such file or directory");

  TempFile unknown("[Server]\nNope = 1\n");
  EXPECT_EQ(FailureOf(loadFromFile(*cfg, unknown.path(), {})).message,
            "Could not load configuration file " + unknown.path() +
                ". warning:\ncan't store data at section \"Server\", variable \"Nope\"\n");
  TempFile syntax("[Server\n");
  EXPECT_EQ(FailureOf(loadFromFile(*cfg, syntax.path(), {})).message,
            "Could not load configuration file " + syntax.path() +
                ". 1:8: expected subsection name or right bracket");
  // A directory exists and so gets past the stat that failed above; the error comes from the read
  // instead.
  EXPECT_EQ(FailureOf(loadFromFile(*cfg, "/tmp", {})).message,
            "Could not load configuration file /tmp. read /tmp: is a directory");
}

TEST(Load, EncryptedStringsGetLocations) {
  // The list is compared in order, so a new encrypted setting has to be added here at its place.
  EXPECT_EQ(EncryptedStringLocations(),
            (std::vector<std::string>{"Manifest.Password", "Postgres.Password", "Postgres.UsageDataPassword",
                                      "Proxy.Password"}));
  Holder holder;
  ASSERT_TRUE(InitConfigCLIFromText(holder, "/x.gcfg", "[Proxy]\nPassword = plain\n", {}, nullptr));
  auto cfg = holder.GetConfig();
  EXPECT_EQ(cfg->Proxy.Password.text, "plain");
  EXPECT_EQ(cfg->Proxy.Password.location, "Proxy.Password");
  // The location is filled in even for a setting the text never mentions. It is what lets the
  // plain text notice name the setting concerned.
  EXPECT_EQ(cfg->Manifest.Password.location, "Manifest.Password");
}

// Collects what a reload reports.
struct Reports {
  std::mutex mu;
  std::string text;
  MessageSink Sink() {
    return [this](std::string_view t) {
      std::lock_guard lock(mu);
      text += t;
    };
  }
};

TEST(Load, InitConfigCLIAndReload) {
  TempFile file("[Server]\nDataDir = /srv/pm/\nLauncherDir = /elsewhere\nRVersion = 4.3\nRVersion = 4.4\n");
  // The snapshot's overrides apply at start and at each reload; a variable naming another file changes
  // nothing: only the file the command line chose is ever read.
  TempFile other("[Server]\nSockFileDir = /from-the-variable\n");
  EnvMap env = {{"VORLAN_PM_CONFIG", other.path()}, {"VORLANPM_SERVER_PIDFILEDIR", "/run/from-env"}};
  auto holder = std::make_shared<Holder>();
  EXPECT_EQ(holder->GetConfig(), nullptr);
  // The path and the text are passed separately: the text is what gets parsed now, while the path
  // is kept as the source that a reload will open.
  ASSERT_TRUE(InitConfigCLIFromText(*holder, file.path(), ReadConfigFile(file.path()).value(), env, nullptr));
  auto cfg = holder->GetConfig();
  ASSERT_NE(cfg, nullptr);
  // The file's LauncherDir is overruled: the value is derived from DataDir, and the trailing slash
  // of "/srv/pm/" does not end up doubled.
  EXPECT_EQ(cfg->Server.LauncherDir, "/srv/pm/launcher");
  EXPECT_EQ(cfg->Server.SockFileDir, "/var/run/vorlan-pm");
  EXPECT_EQ(cfg->Server.PIDFileDir, "/run/from-env");
  EXPECT_EQ(cfg->SourceFile(), file.path());
  EXPECT_NE(cfg->LastReload().time_since_epoch().count(), 0);

  // A reload reads that file again into fresh defaults: what it no longer sets goes back to the default, and
  // lists are not read twice. Nothing is reported, and nothing reaches the process's streams.
  Reports reports;
  Reloader reloader(holder, env, reports.Sink());
  // The temporary stream truncates the file, then flushes and closes it at the end of this
  // statement, so the reload sees the full new content.
  std::ofstream(file.path()) << "[Server]\nSockFileDir = /reloaded\nRVersion = 4.4\n";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(reloader.ReloadOnce());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reports.text, "");
  auto reloaded = holder->GetConfig();
  // The old configuration is replaced, not edited, so a reader holding the earlier pointer keeps a
  // consistent view. As cfg still owns the old object, its address cannot have been reused, and
  // differing pointers prove a new one.
  EXPECT_NE(reloaded, cfg);
  EXPECT_EQ(reloaded->Server.SockFileDir, "/reloaded");
  EXPECT_EQ(reloaded->Server.PIDFileDir, "/run/from-env");
  EXPECT_EQ(reloaded->Server.DataDir, "/var/lib/vorlan-pm");
  EXPECT_EQ(reloaded->Server.LauncherDir, "/var/lib/vorlan-pm/launcher");
  EXPECT_EQ(reloaded->Server.RVersions, std::vector<std::string>{"4.4"});
  EXPECT_EQ(reloaded->SourceFile(), file.path());

  // A failed reload is reported through the sink alone and leaves the installed configuration.
  std::ofstream(file.path()) << "[Server]\nNope = 1\n";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(reloader.ReloadOnce());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The message ends in two newlines: one belongs to the load error itself and the other is added
  // by the report.
  EXPECT_EQ(reports.text, "Error reloading configuration: Could not load configuration file " + file.path() +
                              ". warning:\ncan't store data at section \"Server\", variable \"Nope\"\n\n");
  EXPECT_EQ(holder->GetConfig(), reloaded);

  // Nothing is installed when the load at start fails.
  EXPECT_FALSE(InitConfigCLIFromText(*holder, file.path(), "[Server]\nNope = 1\n", env, nullptr));
  // Comparing pointers shows that the very same object is still installed, not an equal copy.
  EXPECT_EQ(holder->GetConfig(), reloaded);

  // Without a configuration there is nothing to reload.
  Reports empty;
  EXPECT_FALSE(Reloader(std::make_shared<Holder>(), {}, empty.Sink()).ReloadOnce());
  EXPECT_EQ(empty.text, "no configuration\n");
}

// A pipe was drained at start-up: a reload must not take it for an empty file.
TEST(Load, ConfigurationFromAPipeIsNotReloaded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text = "[Server]\nSockFileDir = /piped\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The write end must be closed before reading, or the reader would wait for more data and never
  // reach the end of the file.
  close(fds[1]);
  // The path refers to the open descriptor, so the read end stays open until the last check.
  // Closed earlier, the reload would find no such path instead of a pipe, and the expected message
  // would not appear.
  std::string path = "/dev/fd/" + std::to_string(fds[0]);
  auto read = ReadConfigFile(path);
  ASSERT_TRUE(read) << read.error().text;
  auto holder = std::make_shared<Holder>();
  ASSERT_TRUE(InitConfigCLIFromText(*holder, path, *read, {}, nullptr));
  auto cfg = holder->GetConfig();
  Reports reports;
  EXPECT_FALSE(Reloader(holder, {}, reports.Sink()).ReloadOnce());
  EXPECT_EQ(reports.text, "Error reloading configuration: Could not load configuration file " + path + ". " +
                              path + " is a pipe, not a regular file\n");
  EXPECT_EQ(holder->GetConfig(), cfg);
  EXPECT_EQ(holder->GetConfig()->Server.SockFileDir, "/piped");
  close(fds[0]);
}

// The task reloads on each hang-up signal, starts the callbacks with the new configuration, and stops when
// its reloader goes (the test would hang otherwise).
TEST(Load, HangUpTaskReloadsAndStops) {
  TempFile file("[Server]\nSockFileDir = /before\n");
  auto holder = std::make_shared<Holder>();
  ASSERT_TRUE(InitConfigCLIFromText(*holder, file.path(), ReadConfigFile(file.path()).value(), {}, nullptr));
  Reports reports;
  // Shared with the callback's thread, which may still be finishing when the test ends.
  auto called = std::make_shared<std::promise<std::string>>();
  {
    Reloader reloader(holder, {}, reports.Sink());
    // A promise can be set just once and a second set_value throws, so this test sends a single
    // signal. The callback is registered before the task starts so that the first reload already
    // finds it.
    reloader.RegisterReloadCallback(
        [called](std::shared_ptr<const Configuration> cfg) { called->set_value(cfg->Server.SockFileDir); });
    // This must come before the signal is sent, because the default action for SIGHUP ends the
    // process. The file is rewritten before the signal too, so the reload cannot read the old
    // content.
    reloader.StartOnHangUp();
    std::ofstream(file.path()) << "[Server]\nSockFileDir = /after\n";
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    auto seen = called->get_future();
    // The wait is bounded because get() alone would block for good if the callback never ran.
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(seen.get(), "/after");
  }
  EXPECT_EQ(holder->GetConfig()->Server.SockFileDir, "/after");
  // The reloader was destroyed with the block above and its task has stopped, so nothing can still
  // be appending to the text.
  EXPECT_EQ(reports.text, "");
}

}  // namespace
}  // namespace kelvo::config
