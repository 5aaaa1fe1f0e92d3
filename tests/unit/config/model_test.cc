#include "config/model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "config/holder.h"
#include "config/load.h"

namespace kelvo::config {
namespace {

std::string Testdata(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/testdata/" + name;
}

// A temporary file removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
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

// Sets or clears an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Model, SectionsInModelOrder) {
  std::vector<std::string> names;
  for (const auto& s : ConfigurationModel().sections) names.push_back(s.name + (s.keyed ? "*" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Server", "Authentication", "Binaries", "Cluster", "Migration", "Default_Builder", "Builder*",
                       "LocalBuilderSystem", "Cache", "API", "HTTP", "HTTPS", "HttpRedirect", "UsageData", "Metrics",
                       "Tracing", "Manifest", "CRAN", "Distros", "SystemRequirements", "Bioconductor", "PyPI", "Git",
                       "Database", "Sqlite", "Postgres", "PostgresPool", "Proxy", "Storage", "StorageAudit",
                       "StorageAlerts*", "FileStorage*", "S3Storage*", "Swagger", "Priorities", "Priority*", "Debug",
                       "Launcher", "Default_EvictionPolicy", "EvictionPolicy*", "Logging"}));
}

TEST(Model, KeysAreUniqueAndDefaultsParse) {
  for (const auto& s : ConfigurationModel().sections) {
    std::set<std::string> seen;
    for (const auto& k : s.record->keys) {
      std::string file_name = k.alias.empty() ? k.name : k.alias;
      EXPECT_TRUE(seen.insert(file_name).second) << s.name << "." << file_name;
      if (!k.default_text) continue;
      Configuration scratch;
      void* rec = s.keyed ? s.member(&scratch, "x", nullptr) : s.plain(&scratch);
      auto r = k.set_from_file(rec, *k.default_text);
      EXPECT_TRUE(r) << s.name << "." << k.name << ": " << (r ? "" : r.error().message);
    }
  }
}

TEST(Model, Defaults) {
  ScopedEnv kube("VORLAN_PM_KUBE_TOKEN", "tok");
  auto cfg = NewDefaultConfiguration();
  EXPECT_EQ(cfg->Server.DataDir, "/var/lib/vorlan-pm");
  EXPECT_EQ(cfg->Server.GetSockFilePath(), "/var/run/vorlan-pm/vorlan-pm.sock");
  EXPECT_EQ(cfg->Server.GetPIDFilePath(), "./vorlan-pm.pid");
  EXPECT_EQ(cfg->Server.EncryptionKeyPath, "");
  EXPECT_EQ(cfg->Server.LauncherDir, "");
  EXPECT_EQ(cfg->Server.CacheTimeout.String(), "1m5s");
  EXPECT_EQ(cfg->Server.MemoryCacheSize.Bytes(), 104857600u);
  EXPECT_EQ(cfg->Server.PackageRewriteBufferSize.Bytes(), 32768u);
  EXPECT_TRUE(cfg->Server.UsageDataEnabled);
  EXPECT_FALSE(cfg->Server.TempDir.empty());
  EXPECT_EQ(cfg->Database.GetProvider(), "sqlite3");
  EXPECT_TRUE(cfg->Database.SchemaModifier);
  EXPECT_EQ(cfg->HTTPS.MinimumTLS.String(), "1.1");
  EXPECT_EQ(cfg->HTTPS.MaximumTLS.Version(), 772);
  EXPECT_EQ(cfg->Default_Builder.KubeToken, "tok");
  EXPECT_EQ(cfg->Default_Builder.KubeWatchTimeout, 180);
  EXPECT_EQ(cfg->Default_Builder.S3BucketRegion, "us-east-1");
  ASSERT_EQ(cfg->Builder.size(), 1u);
  EXPECT_EQ(cfg->Builder.at("default").MaxJobConc, 0);  // not a copy of Default_Builder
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
}

TEST(Model, PathAccessors) {
  ServerSection s;
  struct Case {
    const char* dir;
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
  EXPECT_EQ(s.LauncherKubePluginConfigFile("default"), "/data/launcher/launcher.kubernetes.conf");
  EXPECT_EQ(s.LauncherKubePluginConfigFile("east"), "/data/launcher/launcher.kubernetes.east.conf");
  EXPECT_EQ(s.LauncherKubeProfileConfigFile("east"), "/data/launcher/launcher.kubernetes.east.profiles.conf");
  EXPECT_EQ(s.LauncherCustomLogsDir(), "/data/launcher/custom_logs");
  EXPECT_EQ(s.MacroSweepInterval().String(), "30s");
  BuilderConfig b;
  b.EnablePackageBuilds = true;
  EXPECT_TRUE(b.LocalBuildsEnabled());
  b.KubeEnabled = true;
  EXPECT_FALSE(b.LocalBuildsEnabled());
}

TEST(Model, RealisticFileLoadsWithOverrides) {
  auto cfg = NewDefaultConfiguration();
  EnvMap env = {{"VORLANPM_SERVER_SOCKFILEDIR", "/run/pm"},
                {"VORLANPM_S3STORAGE_packages_REGION", "us-west-2"},
                {"VORLANPM_BUILDER_new_KUBEOS", "windows"},
                {"VORLANPM_SERVER_RVERSIONS", "/opt/R/4.4.0"}};
  std::ifstream in(Testdata("realistic.gcfg"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  auto r = readWithMapInto(text, env, "VORLANPM", Bind(ConfigurationModel(), *cfg));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(cfg->Server.GetSockFilePath(), "/run/pm/vorlan-pm.sock");
  EXPECT_EQ(cfg->Server.DataDir, "/srv/vorlan-pm/data");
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
  EXPECT_EQ(cfg->Builder.at("new").MaxJobConc, 6);
  EXPECT_EQ(cfg->Builder.at("default").MaxJobConc, 0);
  EXPECT_EQ(cfg->Git.TagMatching, R"(^v?\d+(\.\d+){0,2}$)");
  EXPECT_EQ(cfg->S3Storage.at("").S3ForcePathStyle, true);
  EXPECT_EQ(cfg->S3Storage.at("packages").Region, "us-west-2");
  EXPECT_EQ(cfg->S3Storage.at("packages").SkipValidation, false);
  EXPECT_EQ(cfg->S3Storage.at("packages").DisableSSL, std::nullopt);
  EXPECT_EQ(cfg->Priority.at("0").MaxConcurrency, 4);
  EXPECT_EQ(cfg->Debug.Log.String(), "sync cache git");
  EXPECT_EQ(cfg->EvictionPolicy.at("binaries").MaxAge.String(), cfg->Default_EvictionPolicy.MaxAge.String());
  EXPECT_EQ(cfg->EvictionPolicy.at("cache").Exceptions, (std::vector<std::string>{"keep-me", "and-me"}));
  EXPECT_EQ(cfg->Logging.SystemLogLevel.value, "WARN");
  EXPECT_EQ(cfg->Postgres.Password.text, "c2VjcmV0IHBhc3N3b3Jk");
  EXPECT_EQ(cfg->LocalBuilderSystem.RVersion.Raw, "4.3.1");
  EXPECT_EQ(cfg->Tracing.Param, 0.25);
}

TEST(Model, FileNamesAndEnvNames) {
  auto cfg = NewDefaultConfiguration();
  auto model = Bind(ConfigurationModel(), *cfg);
  auto r = readWithMapInto("[server]\nRVersions = /x\n[default-builder]\nkube-token = a\n", {}, "VORLANPM", model);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "warnings:\ncan't store data at section \"server\", variable \"RVersions\"\n"
            "can't store data at section \"default-builder\", variable \"kube-token\"\n");
  auto env = readWithMapInto("[SERVER]\nsockfiledir = /f\n", {{"VORLANPM_DEFAULT_BUILDER_KUBETOKEN", "k"},
                                                                {"VORLANPM_HTTPS_MINIMUMTLS", "1.3"},
                                                                {"VORLANPM_SERVER_RVERSION", "/ignored"}},
                             "VORLANPM", model);
  ASSERT_TRUE(env) << env.error().message;
  EXPECT_EQ(cfg->Server.SockFileDir, "/f");
  EXPECT_EQ(cfg->Default_Builder.KubeToken, "k");
  EXPECT_EQ(cfg->HTTPS.MinimumTLS.String(), "1.3");
  EXPECT_TRUE(cfg->Server.RVersions.empty());
  auto tls = readWithMapInto("", {{"VORLANPM_HTTPS_MINIMUMTLS", "1.4"}}, "VORLANPM", model);
  EXPECT_EQ(tls.error().message, "invalid TLSVersion value '1.4'. Allowed values are [1.0 1.1 1.2 1.3]");
  auto blank = readWithMapInto("[HTTPS]\nMinimumTLS\n", {}, "VORLANPM", model);
  EXPECT_EQ(blank.error().message,
            "blank value not supported for type at section \"HTTPS\", variable \"MinimumTLS\"");
}

// Include directives are not followed: an include section is an unknown section like any other.
TEST(Model, IncludeIsNotFollowed) {
  auto cfg = NewDefaultConfiguration();
  auto r = readWithMapInto("[include]\npath = /etc/passwd\n[includeIf \"gitdir:/\"]\npath = /x\n", {}, "VORLANPM",
                           Bind(ConfigurationModel(), *cfg));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("warnings:\ncan't store data at section \"include\"\n")) << r.error().message;
}

TEST(Load, ConfigPathFromArgs) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"kelvo", "--config=/etc/x.cfg", "list"}, "/etc/x.cfg"},
      {{"kelvo", "-config", "/etc/y.cfg"}, "/etc/y.cfg"},
      {{"kelvo", "-config", "/a", "--config=/b"}, "/b"},
      {{"kelvo", "--config"}, ""},
      {{"kelvo", "--configuration=/c=d"}, "/c=d"},
      {{"kelvo", "-c", "/etc/z.cfg"}, ""},
      {{"--config=/first"}, "/first"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigPathFromArgs(c.args), c.want) << c.args.back();
}

TEST(Load, LoadFromFileAndMessages) {
  TempFile good("[Server]\nDataDir = /d\n");
  auto cfg = NewDefaultConfiguration();
  ASSERT_TRUE(loadFromFile(*cfg, good.path()));
  EXPECT_EQ(cfg->SourceFile(), good.path());
  EXPECT_EQ(cfg->Server.DataDir, "/d");

  // A relative path is reported as passed and remembered as absolute.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir("/tmp"), 0);
  std::string rel = good.path().substr(5);
  auto rel_cfg = NewDefaultConfiguration();
  EXPECT_TRUE(loadFromFile(*rel_cfg, rel));
  EXPECT_EQ(rel_cfg->SourceFile(), good.path());
  auto missing = loadFromFile(*rel_cfg, "no-such.gcfg");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(missing.error().message,
            "Could not load configuration file no-such.gcfg. Please ensure that the file exists and is readable by "
            "your user or group. stat /tmp/no-such.gcfg: no such file or directory");

  TempFile unknown("[Server]\nNope = 1\n");
  EXPECT_EQ(loadFromFile(*cfg, unknown.path()).error().message,
            "Could not load configuration file " + unknown.path() +
                ". warning:\ncan't store data at section \"Server\", variable \"Nope\"\n");
  TempFile syntax("[Server\n");
  EXPECT_EQ(loadFromFile(*cfg, syntax.path()).error().message,
            "Could not load configuration file " + syntax.path() + ". 1:8: expected subsection name or right bracket");
  EXPECT_EQ(loadFromFile(*cfg, "/tmp").error().message,
            "Could not load configuration file /tmp. /tmp is a directory, not a regular file");
}

TEST(Load, FileChoiceAndRequiredFile) {
  TempFile file("[Server]\nSockFileDir = /from-env\n");
  {
    ScopedEnv env("VORLAN_PM_CONFIG", nullptr);
    auto cfg = NewDefaultConfiguration();
    EXPECT_EQ(Load(*cfg, true, true, {"kelvo", "list"}).error().message,
              "No configuration loaded. Specify a configuration file using --config file.gcfg.");
    EXPECT_TRUE(Load(*cfg, false, true, {"kelvo", "list"}));
    EXPECT_EQ(cfg->SourceFile(), "");
    EXPECT_NE(cfg->LastReload().time_since_epoch().count(), 0);
  }
  ScopedEnv env("VORLAN_PM_CONFIG", file.path().c_str());
  auto cfg = NewDefaultConfiguration();
  ASSERT_TRUE(Load(*cfg, true, true, {"kelvo"}));
  EXPECT_EQ(cfg->Server.SockFileDir, "/from-env");
  TempFile other("[Server]\nSockFileDir = /from-arg\n");
  auto by_arg = NewDefaultConfiguration();
  ASSERT_TRUE(Load(*by_arg, true, true, {"kelvo", "--config", other.path()}));
  EXPECT_EQ(by_arg->Server.SockFileDir, "/from-arg");
}

TEST(Load, EncryptedStringsGetLocations) {
  EXPECT_EQ(EncryptedStringLocations(), (std::vector<std::string>{"Manifest.Password", "Postgres.Password",
                                                                   "Postgres.UsageDataPassword", "Proxy.Password"}));
  TempFile file("[Proxy]\nPassword = plain\n");
  ScopedEnv env("VORLAN_PM_CONFIG", file.path().c_str());
  auto cfg = NewDefaultConfiguration();
  ASSERT_TRUE(Load(*cfg, true, true, {"kelvo"}));
  EXPECT_EQ(cfg->Proxy.Password.text, "plain");
  EXPECT_EQ(cfg->Proxy.Password.location, "Proxy.Password");
  EXPECT_EQ(cfg->Manifest.Password.location, "Manifest.Password");
}

TEST(Load, ServerOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--listen", ":1", "-sock-file-dir=/s", "--debug-stacks=false", "-debug-go-routines", "list", "--nope"}, ""},
      {{"--data-dir", "/d", "--", "--nope"}, ""},
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--listen"}, "flag needs an argument: -listen"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--debug-stacks=maybe"}, "invalid boolean value \"maybe\" for -debug-stacks: parse error"},
      {{"--debug-log", "synk"},
       "invalid value \"synk\" for flag -debug-log: invalid DebugLog value 'synk'. Allowed internal values are"},
  };
  for (const auto& c : cases) {
    auto cfg = NewDefaultConfiguration();
    std::FILE* sink = std::tmpfile();
    auto r = ParseServerOptions(*cfg, c.args, sink);
    std::fclose(sink);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.args[0];
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
  }
  auto cfg = NewDefaultConfiguration();
  ASSERT_TRUE(ParseServerOptions(*cfg, {"-listen", ":1", "--sock-file-dir=/s", "--debug-stacks=false",
                                        "-debug-go-routines", "--debug-log", "git", "--config", "/c"},
                                 nullptr));
  EXPECT_EQ(cfg->HTTP.Listen, ":1");
  EXPECT_EQ(cfg->Server.SockFileDir, "/s");
  EXPECT_FALSE(cfg->Debug.Stacks);
  EXPECT_TRUE(cfg->Debug.Goroutines);
  EXPECT_EQ(cfg->Debug.Log.String(), "git");
  EXPECT_EQ(cfg->SourceFile(), "/c");
}

TEST(Load, InitConfigCLIAndReload) {
  TempFile file("[Server]\nDataDir = /srv/pm/\nLauncherDir = /elsewhere\nRVersion = 4.3\nRVersion = 4.4\n");
  // The variable names another file: only the file the command line chose is ever read.
  TempFile other("[Server]\nSockFileDir = /from-the-variable\n");
  ScopedEnv env("VORLAN_PM_CONFIG", other.path().c_str());
  ASSERT_TRUE(InitConfigCLIFromText(file.path(), ReadConfigFile(file.path()).value(), nullptr));
  auto cfg = GetConfig();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->Server.LauncherDir, "/srv/pm/launcher");
  EXPECT_EQ(cfg->Server.SockFileDir, "/var/run/vorlan-pm");
  EXPECT_EQ(cfg->SourceFile(), file.path());

  // A reload reads that file again into fresh defaults: what it no longer sets goes back to the default, and
  // lists are not read twice. Nothing is written anywhere.
  std::ofstream(file.path()) << "[Server]\nSockFileDir = /reloaded\nRVersion = 4.4\n";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ReloadOnce());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto reloaded = GetConfig();
  EXPECT_NE(reloaded, cfg);
  EXPECT_EQ(reloaded->Server.SockFileDir, "/reloaded");
  EXPECT_EQ(reloaded->Server.DataDir, "/var/lib/vorlan-pm");
  EXPECT_EQ(reloaded->Server.LauncherDir, "/var/lib/vorlan-pm/launcher");
  EXPECT_EQ(reloaded->Server.RVersions, std::vector<std::string>{"4.4"});
  EXPECT_EQ(reloaded->SourceFile(), file.path());

  // A failed reload is reported on standard error alone and leaves the installed configuration.
  std::ofstream(file.path()) << "[Server]\nNope = 1\n";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReloadOnce());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error reloading configuration: Could not load configuration file " + file.path() +
                ". warning:\ncan't store data at section \"Server\", variable \"Nope\"\n\n");
  EXPECT_EQ(GetConfig(), reloaded);

  // Nothing is installed when the load at start fails.
  EXPECT_FALSE(InitConfigCLIFromText(file.path(), "[Server]\nNope = 1\n", nullptr));
  EXPECT_EQ(GetConfig(), reloaded);
}

// A pipe was drained at start-up: a reload must not take it for an empty file.
TEST(Load, ConfigurationFromAPipeIsNotReloaded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text = "[Server]\nSockFileDir = /piped\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  std::string path = "/dev/fd/" + std::to_string(fds[0]);
  auto read = ReadConfigFile(path);
  ASSERT_TRUE(read) << read.error().text;
  ASSERT_TRUE(InitConfigCLIFromText(path, *read, nullptr));
  auto cfg = GetConfig();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReloadOnce());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error reloading configuration: Could not load configuration file " + path + ". " + path +
                " is a pipe, not a regular file\n");
  EXPECT_EQ(GetConfig(), cfg);
  EXPECT_EQ(GetConfig()->Server.SockFileDir, "/piped");
  close(fds[0]);
}

}  // namespace
}  // namespace kelvo::config
