/*
 * Describes the configuration file's sections and keys as a table and fills a Configuration with
 * default values from it. Build assembles the table by chaining calls on Record, which pairs key
 * names with struct members and optional default text. ConfigurationModel runs Build on the first
 * call and hands out the same immutable table afterwards. ApplyDefaults walks that table, feeding
 * the default text through the setter meant for file values, and then sets the few values that
 * depend on the environment snapshot. It overwrites what it finds, so it has to run before the
 * file is read into the same Configuration.
 */
#include "config/model.h"

#include <cstdlib>

namespace kelvo::config {
namespace {

// Builds the key list of one record type; a default is written in the file's syntax.
template <class Rec>
class Record {
 public:
  // T is deduced from the member pointer, so one method serves fields of different types and a
  // member of another struct does not compile. Leaving out `def` stores no default, which differs
  // from an empty or "false" default: ApplyDefaults skips the key and the field keeps what its
  // struct gave it.
  template <class T>
  Record& K(const char* name, T Rec::*field, std::optional<std::string> def = std::nullopt) {
    // Key sees the field's type here, the last place where it is known statically. After this the
    // key is handled through the descriptor, with the record passed as an untyped pointer.
    auto k = Key(name, field);
    k.default_text = std::move(def);
    desc_->keys.push_back(std::move(k));
    // Returning the builder itself lets a chain run on a temporary. The chain must reach Done
    // within the same expression, because the temporary is destroyed at its end.
    return *this;
  }
  // Registers one field under two spellings, as with RVersions and RVersion. It takes no default
  // text, so ApplyDefaults leaves such a field alone.
  template <class T>
  Record& Alias(const char* name, const char* alias, T Rec::*field) {
    desc_->keys.push_back(Key(name, field, alias));
    return *this;
  }
  // Ends a chain. The shared pointer keeps the key list alive after the temporary builder is gone,
  // and its const type stops sections from changing it. The builder still holds the writable
  // pointer, so a K call after Done would alter a list already handed out; the chains below call
  // Done last.
  std::shared_ptr<const RecordDesc> Done() { return desc_; }

 private:
  // Allocated per builder, so two chains never add to the same list, even when they describe the
  // same struct.
  std::shared_ptr<RecordDesc> desc_ = std::make_shared<RecordDesc>();
};

using C = Configuration;

// Held as a std::string so that `kSync + "/bioc"` concatenates. Four defaults derive from it: the
// Manifest URL and the ManifestURL of CRAN, Bioconductor and PyPI, so a change to the constant
// moves them together. The suffixes bring their own leading slash; a constant ending in one would
// give a double slash. It is initialized with this file's other statics, so Build has to run after
// that.
const std::string kSync = kDefaultSyncServiceURL;

// Lists the sections in model order, the order in which EncryptedStringLocations reports its keys;
// moving an entry changes that output. To add a key, add the struct member and a K line in the
// matching chain. A default has to be text that the field's own type can parse, because
// ApplyDefaults ignores a failed conversion and the field would silently keep its old value.
ModelDesc Build() {
  ModelDesc m;
  m.root_type = typeid(Configuration);
  // This must be a reference: with a copy, the sections would be added to a local vector and the
  // returned model would have none.
  auto& s = m.sections;

  using Sv = ServerSection;
  // Two keys without default text get their values elsewhere. TempDir is taken from TMPDIR in
  // ApplyDefaults, and LauncherDir is set by BuildLoaded to DataDir + "/launcher" after the file
  // is read, so a LauncherDir in the file is accepted and then replaced. The schedules are cron
  // expressions: "0 0 * * *" is midnight each day and "30 0 * * *" is half past midnight, so
  // PackagesEvictionSchedule falls thirty minutes after EvictionSweepSchedule. The ChunkLimit
  // default, 10485760, is ten times ChunkSize, 1048576; nothing in this table enforces that
  // relation.
  s.push_back(PlainSection(
      "Server", &C::Server,
      Record<Sv>()
          .K("DataDir", &Sv::DataDir, "/var/lib/vorlan-pm")
          .K("DocsDir", &Sv::DocsDir, "docs")
          .K("TempDir", &Sv::TempDir)
          .K("CacheTimeout", &Sv::CacheTimeout, "65s")
          .K("LauncherDir", &Sv::LauncherDir)
          .Alias("RVersions", "RVersion", &Sv::RVersions)
          .K("Address", &Sv::Address)
          .K("ServerName", &Sv::ServerName)
          .K("ReadTimeout", &Sv::ReadTimeout, "1m")
          .Alias("CustomHeaders", "CustomHeader", &Sv::CustomHeaders)
          .K("HideVersion", &Sv::HideVersion)
          .K("LandingPage", &Sv::LandingPage)
          .K("GATrackingId", &Sv::GATrackingId)
          .K("ContentTypeSniffing", &Sv::ContentTypeSniffing)
          .K("AccessLog", &Sv::AccessLog, "/var/log/vorlan/vorlan-pm/vorlan-pm.access.log")
          .K("AccessLogFormat", &Sv::AccessLogFormat, "combined")
          .K("ServiceLog", &Sv::ServiceLog)
          .K("FrameOptionsUI", &Sv::FrameOptionsUI, "DENY")
          .K("HostName", &Sv::HostName)
          .K("EnableShutdown", &Sv::EnableShutdown)
          .K("SockFileDir", &Sv::SockFileDir, "/var/run/vorlan-pm")
          .K("PIDFileDir", &Sv::PIDFileDir)
          .K("UsageDataEnabled", &Sv::UsageDataEnabled, "true")
          .K("UsageDataRetention", &Sv::UsageDataRetention, "365")
          .K("UsageDataSchedule", &Sv::UsageDataSchedule, "0 0 * * *")
          .K("DisableRDSCompression", &Sv::DisableRDSCompression)
          .K("EncryptionKeyPath", &Sv::EncryptionKeyPath)
          .K("EnablePackageDownloads", &Sv::EnablePackageDownloads)
          .K("DisplayASH", &Sv::DisplayASH)
          .K("PackageCacheSize", &Sv::PackageCacheSize, "2000")
          .K("PackageCacheLife", &Sv::PackageCacheLife, "5m")
          .K("MemoryCacheSize", &Sv::MemoryCacheSize, "104857600")
          .K("MemoryCacheLife", &Sv::MemoryCacheLife, "0")
          .K("MacroSweepAge", &Sv::MacroSweepAge, "1m")
          .K("EvictedStorageClasses", &Sv::EvictedStorageClasses, "binaries,bioconductor,cache,cran,pypi")
          .K("EvictionInterval", &Sv::EvictionInterval, "1h")
          .K("EvictionSweepSchedule", &Sv::EvictionSweepSchedule, "0 0 * * *")
          .K("PackagesEvictionSchedule", &Sv::PackagesEvictionSchedule, "30 0 * * *")
          .K("ChunkLimit", &Sv::ChunkLimit, "10485760")
          .K("ChunkSize", &Sv::ChunkSize, "1048576")
          .K("PackageRewriteCompressionLevel", &Sv::PackageRewriteCompressionLevel, "6")
          .K("PackageRewriteBufferSize", &Sv::PackageRewriteBufferSize, "32768")
          .K("LegacyCalendarTransactionURL", &Sv::LegacyCalendarTransactionURL, "false")
          .Done()));

  s.push_back(PlainSection(
      "Authentication", &C::Authentication,
      Record<AuthenticationSection>().K("APITokenAuth", &AuthenticationSection::APITokenAuth).Done()));
  s.push_back(PlainSection(
      "Binaries", &C::Binaries,
      Record<BinariesSection>().K("Distributions", &BinariesSection::Distributions, "all").Done()));
  using Cl = ClusterSection;
  // These defaults are related in size: MaxPingAge at 8s spans eight Ping periods of 1s and is
  // longer than one Sweep of 5s. They are independent keys, so raising Ping here does not stretch
  // MaxPingAge with it.
  s.push_back(PlainSection("Cluster", &C::Cluster,
                           Record<Cl>()
                               .K("FollowerTimeout", &Cl::FollowerTimeout, "10s")
                               .K("Ping", &Cl::Ping, "1s")
                               .K("Sweep", &Cl::Sweep, "5s")
                               .K("MaxPingAge", &Cl::MaxPingAge, "8s")
                               .Done()));
  s.push_back(PlainSection("Migration", &C::Migration,
                           Record<MigrationSection>()
                               .K("EnableMixedClassMigration", &MigrationSection::EnableMixedClassMigration)
                               .Done()));

  // Default_Builder and the Builder members share the keys; only Default_Builder has defaults
  // (KubeToken comes from the environment, see ApplyDefaults).
  auto builder = [](bool defaults) {
    using B = BuilderConfig;
    // Turns a default into "no default" when the list is built for named members. For example,
    // d("linux") yields "linux" for Default_Builder and nullopt for Builder. The explicit optional
    // type is needed because a string literal and nullopt have no common type in a conditional
    // expression.
    auto d = [defaults](const char* v) { return defaults ? std::optional<std::string>(v) : std::nullopt; };
    // A new key goes into this one chain and so appears in both sections. If it has a default,
    // wrap the text in d(); a bare literal would attach it to the named members' list as well.
    return Record<B>()
        .K("EnablePackageBuilds", &B::EnablePackageBuilds)
        .K("DefaultOutputDir", &B::DefaultOutputDir)
        .K("S3BucketPackagesURL", &B::S3BucketPackagesURL)
        .K("S3BucketPackagesDir", &B::S3BucketPackagesDir)
        .K("S3BucketBinariesURL", &B::S3BucketBinariesURL)
        .K("S3BucketBinaries", &B::S3BucketBinaries)
        .K("S3BucketBinariesDir", &B::S3BucketBinariesDir)
        .K("S3BucketRegion", &B::S3BucketRegion, d("us-east-1"))
        .K("KubeEnabled", &B::KubeEnabled)
        .K("KubeServer", &B::KubeServer)
        .K("KubeToken", &B::KubeToken)
        .K("KubeImageDefault", &B::KubeImageDefault)
        .K("KubeImages", &B::KubeImages)
        .K("KubeCluster", &B::KubeCluster)
        .K("KubeDefaultCPU", &B::KubeDefaultCPU)
        .K("KubeMaxCPU", &B::KubeMaxCPU)
        .K("KubeDefaultMem", &B::KubeDefaultMem)
        .K("KubeMaxMem", &B::KubeMaxMem)
        .K("KubeJobExpiry", &B::KubeJobExpiry)
        .K("KubeOS", &B::KubeOS, d("linux"))
        .K("KubePodCleanup", &B::KubePodCleanup)
        .K("KubeWatchTimeout", &B::KubeWatchTimeout, d("180"))
        .K("MaxJobConc", &B::MaxJobConc, d("3"))
        .Done();
  };
  // The two calls build separate descriptors with the same keys in the same order, differing in
  // their default text. With true, S3BucketRegion, KubeOS, KubeWatchTimeout and MaxJobConc carry
  // defaults.
  s.push_back(PlainSection("Default_Builder", &C::Default_Builder, builder(true)));
  // A keyed section holds any number of records, each found by name, as in cfg.Builder["default"].
  // ApplyDefaults skips keyed sections, so default text given to one would not be written by it.
  s.push_back(KeyedSection("Builder", &C::Builder, builder(false)));

  using L = LocalBuilderSystemSection;
  // No key here has default text, so after ApplyDefaults these fields still hold whatever the
  // struct was constructed with.
  s.push_back(PlainSection("LocalBuilderSystem", &C::LocalBuilderSystem,
                           Record<L>()
                               .K("Name", &L::Name)
                               .K("OS", &L::OS)
                               .K("Distribution", &L::Distribution)
                               .K("Release", &L::Release)
                               .K("Validate", &L::Validate)
                               .K("Architecture", &L::Architecture)
                               .K("RVersion", &L::RVersion)
                               .K("Tag", &L::Tag)
                               .Done()));
  // Same number as Server's ChunkSize but a separate field: changing either default leaves the
  // other as it is.
  s.push_back(PlainSection(
      "Cache", &C::Cache, Record<CacheSection>().K("ChunkSize", &CacheSection::ChunkSize, "1048576").Done()));
  // The default limit of 100 lies below the maximum of 1000. The table does not compare the two,
  // so an edit has to keep them in order by hand.
  s.push_back(PlainSection("API", &C::API,
                           Record<APISection>()
                               .K("MaxApiResults", &APISection::MaxApiResults, "1000")
                               .K("DefaultApiResultsLimit", &APISection::DefaultApiResultsLimit, "100")
                               .Done()));
  s.push_back(PlainSection("HTTP", &C::HTTP,
                           Record<HTTPSection>()
                               .K("Listen", &HTTPSection::Listen)
                               .K("NoWarning", &HTTPSection::NoWarning)
                               .K("ForceSecure", &HTTPSection::ForceSecure)
                               .Done()));
  using Hs = HTTPSSection;
  s.push_back(PlainSection("HTTPS", &C::HTTPS,
                           Record<Hs>()
                               .K("Listen", &Hs::Listen)
                               .K("Key", &Hs::Key)
                               .K("Certificate", &Hs::Certificate)
                               .K("Permanent", &Hs::Permanent)
                               .K("MinimumTLS", &Hs::MinimumTLS, "1.1")
                               .K("MaximumTLS", &Hs::MaximumTLS, "1.3")
                               .Done()));
  s.push_back(PlainSection("HttpRedirect", &C::HttpRedirect,
                           Record<HttpRedirectSection>()
                               .K("Listen", &HttpRedirectSection::Listen)
                               .K("Target", &HttpRedirectSection::Target)
                               .Done()));
  // The default is a bare "30" with no unit suffix, unlike "1m" or "10s" elsewhere. The text
  // follows the field's type, so check the struct before changing its form.
  s.push_back(PlainSection(
      "UsageData", &C::UsageData,
      Record<UsageDataSection>().K("FlushInterval", &UsageDataSection::FlushInterval, "30").Done()));
  using Me = MetricsSection;
  // Enabled has the explicit default "false", so ApplyDefaults writes it even into a Configuration
  // that was used before. Tracing's Enabled has no default text and would keep its earlier value
  // there.
  s.push_back(PlainSection("Metrics", &C::Metrics,
                           Record<Me>()
                               .K("Enabled", &Me::Enabled, "false")
                               .K("Listen", &Me::Listen, ":2112")
                               .K("ReadTimeout", &Me::ReadTimeout, "1m")
                               .K("WriteTimeout", &Me::WriteTimeout, "5m")
                               .Done()));
  using T = TracingSection;
  s.push_back(PlainSection("Tracing", &C::Tracing,
                           Record<T>()
                               .K("Enabled", &T::Enabled)
                               .K("LogSpans", &T::LogSpans)
                               .K("Type", &T::Type)
                               .K("Param", &T::Param)
                               .Done()));
  using Ma = ManifestSection;
  // Takes the service address unchanged, as does CRAN's ManifestURL; these are two fields that
  // start out equal, and setting one in the file does not affect the other.
  s.push_back(PlainSection(
      "Manifest", &C::Manifest,
      Record<Ma>().K("URL", &Ma::URL, kSync).K("User", &Ma::User).K("Password", &Ma::Password).Done()));
  using Cr = CRANSection;
  // The SyncSchedule defaults of the three package sources are an hour apart: CRAN at 00:00, PyPI
  // at 01:00 and Bioconductor at 02:00. Changing one of them can make two syncs start at the same
  // time. BindexURL has no default, unlike ManifestURL.
  s.push_back(PlainSection("CRAN", &C::CRAN,
                           Record<Cr>()
                               .K("SchemaVersion", &Cr::SchemaVersion, "v3")
                               .K("ManifestThreshold", &Cr::ManifestThreshold, "20971520")
                               .K("ManifestPinned", &Cr::ManifestPinned)
                               .K("ForceMajorVersion", &Cr::ForceMajorVersion, "0")
                               .K("LimitMinorVersion", &Cr::LimitMinorVersion)
                               .K("AllowRedirect", &Cr::AllowRedirect)
                               .K("RetainFetchedPackages", &Cr::RetainFetchedPackages, "auto")
                               .K("ManifestURL", &Cr::ManifestURL, kSync)
                               .K("BindexURL", &Cr::BindexURL)
                               .K("SyncSchedule", &Cr::SyncSchedule, "0 0 * * *")
                               .K("SyncMode", &Cr::SyncMode)
                               .K("CRANTimeout", &Cr::CRANTimeout, "30m")
                               .K("FetchTimeout", &Cr::FetchTimeout, "10m")
                               .K("FutureMigrator", &Cr::FutureMigrator)
                               .K("Binaries", &Cr::Binaries)
                               .Done()));
  using Di = DistrosSection;
  s.push_back(PlainSection("Distros", &C::Distros,
                           Record<Di>()
                               .K("Version", &Di::Version, "v1")
                               .K("FetchTimeout", &Di::FetchTimeout, "2m")
                               .K("Retries", &Di::Retries, "5")
                               .K("AutoUpdate", &Di::AutoUpdate, "true")
                               .K("RefreshInterval", &Di::RefreshInterval, "24h")
                               .Done()));
  using Sr = SystemRequirementsSection;
  s.push_back(PlainSection("SystemRequirements", &C::SystemRequirements,
                           Record<Sr>()
                               .K("SyncSystemReqs", &Sr::SyncSystemReqs, "true")
                               .K("SystemReqsSchemaVersion", &Sr::SystemReqsSchemaVersion, "v1")
                               .Done()));
  using Bi = BioconductorSection;
  // Shares many key names with CRAN and PyPI, but each source has its own struct and its own
  // chain, so a key or default meant for all three must be added three times. The overall limit is
  // called Timeout here and in PyPI, and CRANTimeout in CRAN.
  s.push_back(PlainSection("Bioconductor", &C::Bioconductor,
                           Record<Bi>()
                               .K("SchemaVersion", &Bi::SchemaVersion, "v4")
                               .K("ManifestThreshold", &Bi::ManifestThreshold, "20971520")
                               .K("ManifestPinned", &Bi::ManifestPinned)
                               .K("ForceMajorVersion", &Bi::ForceMajorVersion, "0")
                               .K("LimitMinorVersion", &Bi::LimitMinorVersion)
                               .K("AllowRedirect", &Bi::AllowRedirect)
                               .K("RetainFetchedPackages", &Bi::RetainFetchedPackages, "auto")
                               .K("ManifestURL", &Bi::ManifestURL, kSync + "/bioc")
                               .K("SyncSchedule", &Bi::SyncSchedule, "0 2 * * *")
                               .K("EnabledVersions", &Bi::EnabledVersions)
                               .K("Timeout", &Bi::Timeout, "30m")
                               .K("FetchTimeout", &Bi::FetchTimeout, "10m")
                               .K("FutureMigrator", &Bi::FutureMigrator)
                               .Done()));
  using Py = PyPISection;
  // The ManifestThreshold default, 41943040, is twice the 20971520 used for CRAN and Bioconductor.
  // PauseTime is written in milliseconds, "300ms", while RecordInsertPauseCount is a plain count.
  s.push_back(PlainSection("PyPI", &C::PyPI,
                           Record<Py>()
                               .K("SchemaVersion", &Py::SchemaVersion, "v2")
                               .K("ManifestThreshold", &Py::ManifestThreshold, "41943040")
                               .K("ManifestPinned", &Py::ManifestPinned)
                               .K("ForceMajorVersion", &Py::ForceMajorVersion, "0")
                               .K("LimitMinorVersion", &Py::LimitMinorVersion)
                               .K("ManifestURL", &Py::ManifestURL, kSync + "/pypi/manifest")
                               .K("AllowRedirect", &Py::AllowRedirect)
                               .K("Timeout", &Py::Timeout, "30m")
                               .K("RetainFetchedPackages", &Py::RetainFetchedPackages, "auto")
                               .K("SyncSchedule", &Py::SyncSchedule, "0 1 * * *")
                               .K("DownloadConcurrency", &Py::DownloadConcurrency, "50")
                               .K("DownloadRetryLimit", &Py::DownloadRetryLimit, "10")
                               .K("FetchTimeout", &Py::FetchTimeout, "10m")
                               .K("PauseTime", &Py::PauseTime, "300ms")
                               .K("RecordInsertPauseCount", &Py::RecordInsertPauseCount, "10000")
                               .K("FutureMigrator", &Py::FutureMigrator)
                               .Done()));
  using G = GitSection;
  s.push_back(PlainSection("Git", &C::Git,
                           Record<G>()
                               .K("BuilderDir", &G::BuilderDir)
                               .K("PollInterval", &G::PollInterval, "5m")
                               .K("TagMatching", &G::TagMatching, R"(^v?\d+([\.-]\d+){0,3}$)")
                               .K("BuildConcurrency", &G::BuildConcurrency, "25")
                               .K("BuildRetries", &G::BuildRetries, "3")
                               .K("AllowFileURLs", &G::AllowFileURLs)
                               .K("OnTagDelete", &G::OnTagDelete, "keep")
                               .K("ForceDescriptionVersion", &G::ForceDescriptionVersion)
                               .K("AllowUnsandboxedGitBuilds", &G::AllowUnsandboxedGitBuilds)
                               .Done()));
  using Db = DatabaseSection;
  // The idle limit of 5 stays within the open limit of 10; a lower open limit calls for a look at
  // the idle one too. PostgresPool has its own MaxOpenConnections, also 10, which is not linked to
  // this one.
  s.push_back(PlainSection("Database", &C::Database,
                           Record<Db>()
                               .K("Provider", &Db::Provider, "sqlite3")
                               .K("MaxIdleConnections", &Db::MaxIdleConnections, "5")
                               .K("MaxOpenConnections", &Db::MaxOpenConnections, "10")
                               .K("ConnectionMaxLifetime", &Db::ConnectionMaxLifetime, "60s")
                               .K("ConnectionTimeout", &Db::ConnectionTimeout, "60s")
                               .K("QueryLogFile", &Db::QueryLogFile)
                               .K("MetricsQueryLogFile", &Db::MetricsQueryLogFile)
                               .K("SeedUsers", &Db::SeedUsers, "false")
                               .K("IgnoreSchemaDowngrade", &Db::IgnoreSchemaDowngrade)
                               .K("DebugLocksStore", &Db::DebugLocksStore)
                               .K("SqlMaxVariables", &Db::SqlMaxVariables)
                               .Done()));
  using Sq = SqliteSection;
  // BusyTimeout is the bare number "8000" here and the duration "8s" in PostgresPool. The two
  // forms are not interchangeable by name: each has to suit the type of its own field.
  s.push_back(PlainSection("Sqlite", &C::Sqlite,
                           Record<Sq>()
                               .K("Dir", &Sq::Dir)
                               .K("Name", &Sq::Name, "vorlan-pm")
                               .K("Cache", &Sq::Cache)
                               .K("BusyTimeout", &Sq::BusyTimeout, "8000")
                               .K("WriteAheadLogging", &Sq::WriteAheadLogging, "true")
                               .Done()));
  using Pg = PostgresSection;
  s.push_back(PlainSection("Postgres", &C::Postgres,
                           Record<Pg>()
                               .K("URL", &Pg::URL)
                               .K("UsageDataURL", &Pg::UsageDataURL)
                               .K("Password", &Pg::Password)
                               .K("UsageDataPassword", &Pg::UsageDataPassword)
                               .K("OfflineOnUpgrade", &Pg::OfflineOnUpgrade)
                               .Done()));
  s.push_back(PlainSection("PostgresPool", &C::PostgresPool,
                           Record<PostgresPoolSection>()
                               .K("MaxOpenConnections", &PostgresPoolSection::MaxOpenConnections, "10")
                               .K("BusyTimeout", &PostgresPoolSection::BusyTimeout, "8s")
                               .Done()));
  using Px = ProxySection;
  // The section and key names together form a location such as "Proxy.Password", which
  // locateEncryptedStrings gives to the encrypted-text key. Renaming either part therefore changes
  // that location as well as the file's syntax.
  s.push_back(
      PlainSection("Proxy", &C::Proxy,
                   Record<Px>().K("URL", &Px::URL).K("User", &Px::User).K("Password", &Px::Password).Done()));
  using St = StorageSection;
  // Default alone has default text, "file"; the per-class keys stay unset, so code reading them
  // has to allow for that. Server's EvictedStorageClasses default names binaries, bioconductor,
  // cache, cran and pypi, leaving out the Packages, Metrics and Launcher classes listed here.
  s.push_back(PlainSection("Storage", &C::Storage,
                           Record<St>()
                               .K("Default", &St::Default, "file")
                               .K("Cache", &St::Cache)
                               .K("Packages", &St::Packages)
                               .K("CRAN", &St::CRAN)
                               .K("Bioconductor", &St::Bioconductor)
                               .K("PyPI", &St::PyPI)
                               .K("Binaries", &St::Binaries)
                               .K("Metrics", &St::Metrics)
                               .K("Launcher", &St::Launcher)
                               .Done()));
  s.push_back(PlainSection("StorageAudit", &C::StorageAudit,
                           Record<StorageAuditSection>()
                               .K("CacheTimeout", &StorageAuditSection::CacheTimeout, "24h")
                               .K("Enabled", &StorageAuditSection::Enabled, "true")
                               .Done()));
  // None of the keyed sections from here on carries default text, because a member does not exist
  // until something names it and ApplyDefaults visits the plain sections.
  s.push_back(KeyedSection("StorageAlerts", &C::StorageAlerts,
                           Record<StorageAlertConfig>()
                               .K("Threshold", &StorageAlertConfig::Threshold)
                               .K("UIMessageType", &StorageAlertConfig::UIMessageType)
                               .Done()));
  s.push_back(KeyedSection("FileStorage", &C::FileStorage,
                           Record<FileStorageConfig>().K("Location", &FileStorageConfig::Location).Done()));
  using S3 = S3StorageConfig;
  s.push_back(KeyedSection("S3Storage", &C::S3Storage,
                           Record<S3>()
                               .K("Bucket", &S3::Bucket)
                               .K("Prefix", &S3::Prefix)
                               .K("Profile", &S3::Profile)
                               .K("Region", &S3::Region)
                               .K("KMSKeyID", &S3::KMSKeyID)
                               .K("Endpoint", &S3::Endpoint)
                               .K("SkipValidation", &S3::SkipValidation)
                               .K("DisableSSL", &S3::DisableSSL)
                               .K("S3ForcePathStyle", &S3::S3ForcePathStyle)
                               .K("EnableSharedConfig", &S3::EnableSharedConfig)
                               .Done()));
  using Sw = SwaggerSection;
  s.push_back(PlainSection(
      "Swagger", &C::Swagger,
      Record<Sw>()
          .K("Enabled", &Sw::Enabled, "true")
          .K("Host", &Sw::Host)
          .K("HTTP", &Sw::HTTP, "true")
          .K("HTTPS", &Sw::HTTPS, "true")
          .K("Description", &Sw::Description, "Vorlan Vozezez Uzeduzo Experimental API Documentation")
          .K("Version", &Sw::Version, "alpha-0.0.1")
          .Done()));
  // Priorities is a plain section with two fixed keys, while Priority below is keyed and can hold
  // any number of named records. The names differ by little, but they are separate members of
  // Configuration.
  s.push_back(PlainSection("Priorities", &C::Priorities,
                           Record<PrioritiesSection>()
                               .K("Download", &PrioritiesSection::Download, "0")
                               .K("Sync", &PrioritiesSection::Sync, "1")
                               .Done()));
  s.push_back(
      KeyedSection("Priority", &C::Priority,
                   Record<PriorityConfig>().K("MaxConcurrency", &PriorityConfig::MaxConcurrency).Done()));
  using De = DebugSection;
  s.push_back(PlainSection("Debug", &C::Debug,
                           Record<De>()
                               .K("DetectLeaks", &De::DetectLeaks)
                               .K("Log", &De::Log)
                               .K("LogHeaders", &De::LogHeaders)
                               .K("Goroutines", &De::Goroutines)
                               .K("Stacks", &De::Stacks, "true")
                               .K("UiNoCache", &De::UiNoCache)
                               .K("Listen", &De::Listen)
                               .K("Mutex", &De::Mutex)
                               .K("ReadTimeout", &De::ReadTimeout, "1m")
                               .K("WriteTimeout", &De::WriteTimeout, "5m")
                               .K("GoroutineDumpInterval", &De::GoroutineDumpInterval, "0")
                               .K("FatalUnexpectedRecursion", &De::FatalUnexpectedRecursion)
                               .Done()));
  using La = LauncherSection;
  // The two timeouts are bare numbers whose unit is in the key name: 120 seconds and 180 minutes,
  // which is three hours. Changing one to another unit would mean changing the key as well.
  s.push_back(PlainSection("Launcher", &C::Launcher,
                           Record<La>()
                               .K("Disabled", &La::Disabled)
                               .K("Address", &La::Address, "localhost")
                               .K("Port", &La::Port, "5561")
                               .K("ServerUser", &La::ServerUser)
                               .K("AdminGroup", &La::AdminGroup)
                               .K("DebugLogging", &La::DebugLogging)
                               .K("DisableSSL", &La::DisableSSL)
                               .K("Key", &La::Key)
                               .K("Certificate", &La::Certificate)
                               .K("CACert", &La::CACert)
                               .K("CustomBin", &La::CustomBin)
                               .K("RequestTimeoutSeconds", &La::RequestTimeoutSeconds, "120")
                               .K("TransportTimeoutMinutes", &La::TransportTimeoutMinutes, "180")
                               .Done()));
  // Follows the same pattern as the builder lambda: one key list for the plain section and the
  // named members, with the default present in the plain one.
  auto eviction = [](bool defaults) {
    using E = EvictionPolicyConfig;
    // 720 hours are thirty days of exactly 24 hours. Written as "30d" it would be a calendar
    // duration, whose length depends on the date it is counted from and on local time.
    return Record<E>()
        .K("MaxAge", &E::MaxAge, defaults ? std::optional<std::string>("720h") : std::nullopt)
        .K("Exceptions", &E::Exceptions)
        .Done();
  };
  s.push_back(PlainSection("Default_EvictionPolicy", &C::Default_EvictionPolicy, eviction(true)));
  s.push_back(KeyedSection("EvictionPolicy", &C::EvictionPolicy, eviction(false)));
  using Lg = LoggingSection;
  s.push_back(PlainSection("Logging", &C::Logging,
                           Record<Lg>()
                               .K("Enabled", &Lg::Enabled)
                               .K("SystemLog", &Lg::SystemLog)
                               .K("SystemLogLevel", &Lg::SystemLogLevel)
                               .K("SystemLogFormat", &Lg::SystemLogFormat)
                               .Done()));
  std::string problem;
  // A model that fails validation ends the process when it is first used, in release builds too,
  // since abort, unlike assert, is not compiled out. An error in the table therefore shows up at
  // once and not as a key that is quietly ignored.
  if (!ValidateModel(m, &problem)) std::abort();
  return m;
}

}  // namespace

const ModelDesc& ConfigurationModel() {
  // The language guarantees that this runs once, even when several threads make the first call
  // together, and the returned reference stays valid until static destruction at exit. Nothing
  // Build calls may call ConfigurationModel, because re-entering the initialization of a local
  // static is undefined behavior.
  static const ModelDesc model = Build();
  return model;
}

// Expects a freshly constructed Configuration: it overwrites fields that have defaults and leaves
// the rest untouched, so values from an earlier load could survive in a reused object. It reads
// `env` and not the process environment, which makes the result repeatable for a given snapshot.
void ApplyDefaults(Configuration& cfg, const EnvMap& env) {
  const ModelDesc& m = ConfigurationModel();
  for (const SectionDesc& sec : m.sections) {
    // A keyed section has no single record to write to, only members that appear by name.
    if (sec.keyed) continue;
    // The pointer has lost its type, so it may be used only with the keys of this same section's
    // record; setters of another section would write into the wrong struct.
    void* rec = sec.plain(&cfg);
    // Going through the file setter gives a default the same parsing as a value typed by the user,
    // so "65s" means the same in both places.
    for (const KeyDesc& k : sec.record->keys)
      if (k.default_text) (void)k.set_from_file(rec, *k.default_text, nullptr);  // checked by the model tests
  }
  auto tmp = env.find("TMPDIR");
  // An empty TMPDIR counts as unset: both give "/tmp", while TMPDIR=/scratch gives "/scratch".
  // This follows the loop, but the order does not matter because TempDir has no default text.
  cfg.Server.TempDir = tmp != env.end() && !tmp->second.empty() ? tmp->second : "/tmp";
  auto kube = env.find("VORLAN_PM_KUBE_TOKEN");
  // Assigned even when the variable is missing, which clears a token already in the object. A
  // missing and an empty variable give the same empty result.
  cfg.Default_Builder.KubeToken = kube != env.end() ? kube->second : "";
  // Makes sure a builder named "default" exists even if the file mentions none. It is a blank
  // record, not a copy of Default_Builder, so the defaults written there, such as KubeOS "linux",
  // are not carried over here. Assignment replaces an existing "default" entry, another reason to
  // call this before the file is read.
  cfg.Builder["default"] = BuilderConfig{};
}

}  // namespace kelvo::config
