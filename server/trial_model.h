#pragma once
// The trial server's model of the package-repository server: repositories, sources, packages, transactions,
// syncs, tokens, URL identifiers, Git builders and builds, held in memory. Handle() answers one request of
// the administrative interface in the server's wire formats; errors are ApiError bodies.
//
// A request goes through the route table (trial_routes.cc: method and path pattern -> handler) to a handler
// of its area, one file each: repositories and sources (trial_repos.cc), packages (trial_packages.cc) and
// uploads (trial_upload.cc), syncs (trial_syncs.cc), tokens and URL identifiers (trial_tokens.cc), Git
// builders and builds (trial_git.cc, trial_builds.cc), server operations (trial_ops.cc). A new request is a
// line in the table and a member function in its area's file.
//
// Thread-safe: one lock guards the whole state, so the socket and the HTTPS listener share it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_server.h"
#include "trial_common.h"
#include "trial_data.h"

namespace kelvo::trial {

// The server's kinds of source, by their wire numbers.
enum class SourceType : int {
  kLocal = 0,
  kCran = 1,
  kCuratedCran = 2,
  kGit = 3,
  kPypi = 4,
  kBiocInternal = 5,
  kCranSnapshot = 6,
  kBioconductor = 7,
};

// The kinds of source transaction, by their wire numbers.
enum class TxType : int {
  kAdd = 1,
  kArchive = 2,
  kSync = 3,
  kDelete = 4,
  kCranAdd = 8,
  kGitBuild = 12,
  kGitBuildFailure = 15,
  kBinaryAdd = 18,
};

// The parts of a multipart/form-data body, read as it arrives: a file part is kept as its size and checksum,
// any other part (a form field) whole.
class MultipartReader {
 public:
  struct Part {
    std::string name, filename, value;  // value: a form field's content
    uint64_t size = 0;
    std::string checksum;  // of a file's content (HexDigest)
  };
  explicit MultipartReader(const std::string& content_type);
  void Write(const char* data, size_t size);
  // The parts, once the whole body was written; false when it was not a complete multipart body.
  bool Finish(std::vector<Part>& parts);

 private:
  enum class State { kPreamble, kAfterDelimiter, kHead, kContent, kEnd, kBad };
  bool Step();
  bool StepHead();
  bool StepContent();

  State state_ = State::kPreamble;
  std::string delim_, next_;  // "--boundary", and "\r\n--boundary" that ends a part
  std::string buf_;
  Part cur_;
  Digest digest_;
  std::vector<Part> parts_;
};

class TrialModel {
 public:
  TrialModel();  // starts with the data to try (see server/README.md)

  // `remote`: the request came over the HTTPS listener, where only the source list and uploads are served
  // and uploads need a valid token.
  Reply Handle(const RecordedRequest& req, bool remote);
  // The sink for a request whose body the model reads as it arrives (uploads), or null: see BodyStreamer.
  static std::shared_ptr<testing::BodySink> StreamBody(const RecordedRequest& head);

  // The state as JSON (members by name, marked with the format), and back; Load replaces the whole state and
  // fails (with a reason) on a document of another format or a bad one, leaving the state as it was.
  nlohmann::json Save() const;
  bool Load(const nlohmann::json& j, std::string* why);

  // Seconds a sync takes from start to finish.
  void SetSyncSeconds(double s) { sync_seconds_ = s; }

 private:
  struct Repo {
    uint64_t id = 0;
    std::string name, description, type = "R";
    bool has_description = false;
    int64_t created = 0;
    std::vector<uint64_t> sources;  // subscription order
  };
  struct Source {
    uint64_t id = 0;
    std::string name;
    SourceType type = SourceType::kLocal;
    int64_t created = 0, last_sync = 0;  // 0: never
    std::string bioc_version, snapshot;  // curated CRAN: the snapshot its packages come from
    uint64_t tran_create = 0;
  };
  struct Package {
    uint64_t id = 0, source_id = 0, tran_create = 0, tran_delete = 0, tran_archive = 0;
    std::string name, version, distro, checksum;
    int64_t size = 0, occurred = 0;
  };
  struct Tx {
    uint64_t id = 0, source_id = 0;
    TxType type = TxType::kAdd;
    int64_t created = 0, published = 0;
    std::string tag, guid, action;
    int64_t added = 0, archived = 0, removed = 0;
  };
  struct Token {
    std::string guid, token_sha256, description;  // the token itself is never kept
    int64_t created = 0, expires = 0;
    bool revoked = false, all_sources = false;
    std::vector<uint64_t> sources;
  };
  struct Pin {
    std::string source, tx;
    uint64_t source_id = 0, tx_id = 0;
    SourceType source_type = SourceType::kLocal;
    int64_t timestamp = 0;
    bool locked = false;
  };
  struct Url {
    std::string upsi, repo;
    std::vector<Pin> pins;
  };
  struct Builder {
    uint64_t id = 0, source_id = 0, credential = 0, build_number = 0;
    std::string name, url, ref, subdir, last_sha;
    int trigger = 0;
    int64_t last_build = 0;
  };
  struct Run {
    uint64_t macro_id = 0, job_id = 0, builder = 0, package_id = 0;
    std::string sha, tag, version;
    int64_t time = 0;
    bool failure = false;
  };
  struct Credential {
    uint64_t id = 0;
    std::string name, type;
  };
  struct Sync {
    std::string guid;
    uint64_t id = 0, source_id = 0;
    std::chrono::steady_clock::time_point started;
    int64_t started_unix = 0;
    bool recorded = false;  // its finish is in the source's history
  };

  struct UploadPlan {
    Source* source = nullptr;
    bool binary = false, overwrite = false;
    std::string distro{};
    struct Item {
      std::string name, version, checksum;
      int64_t size = 0;
    };
    std::vector<Item> items{};
    std::map<std::pair<std::string, std::string>, size_t>
        existing{};  // (name, version) -> index in packages_
  };

  // One request on its way to its handler: the path's arguments, the query and the body.
  struct Ctx {
    const RecordedRequest& req;
    bool remote = false;
    std::vector<std::string> args{};  // the pattern's "{name}" segments, unescaped, in order
    Query query{};
    Repo* repo = nullptr;      // "{repo}"
    Source* source = nullptr;  // "{source}"
    uint64_t id = 0;           // "{id}"
    // The JSON body, {} when there is none. A malformed one throws: the answer is 400 code 18.
    nlohmann::json Body() const;
    const std::string& Arg(size_t i = 0) const { return args.at(i); }
    std::string Q(const std::string& key) const { return QueryValue(query, key); }
  };
  using Handler = Reply (TrialModel::*)(Ctx&);
  struct RouteEntry {
    const char* method;
    const char*
        pattern;  // below /__api__; "{repo}", "{source}" and "{id}" are identifiers, "{name}" any text
    Handler handler;
  };
  static const std::vector<RouteEntry>& Routes();

  Reply HandleLocked(const RecordedRequest& req, bool remote);
  std::optional<Reply> RemoteRefusal(const RecordedRequest& req, const std::vector<std::string>& seg) const;
  std::optional<Reply> Resolve(const std::vector<std::string>& pattern, const std::vector<std::string>& seg,
                               Ctx& c);

  // Repositories and sources.
  Reply ListRepos(Ctx& c);
  Reply CreateRepo(Ctx& c);
  Reply DeleteRepo(Ctx& c);
  Reply EditRepo(Ctx& c);
  Reply Subscribe(Ctx& c);
  Reply Unsubscribe(Ctx& c);
  Reply Reorder(Ctx& c);
  Reply RepoSources(Ctx& c);
  Reply RepoPackages(Ctx& c);
  Reply SystemRequirements(Ctx& c);
  Reply Ashes(Ctx& c);
  Reply ListSources(Ctx& c);
  Reply CreateSource(Ctx& c);
  Reply RenameSource(Ctx& c);
  Reply DeleteSource(Ctx& c);
  Reply ClearSource(Ctx& c);
  Reply SourceTransactions(Ctx& c);
  bool Subscribed(uint64_t source_id) const;  // to any repository
  // Packages and uploads.
  Reply SourcePackages(Ctx& c);
  Reply RemovePackage(Ctx& c);
  Reply ArchivePackage(Ctx& c);
  Reply CuratedAdd(Ctx& c);
  Reply CuratedUpdate(Ctx& c);
  Reply UploadPackages(Ctx& c);
  Reply UploadBinaries(Ctx& c);
  Reply Upload(const RecordedRequest& req, uint64_t source_id, bool binary, bool remote);
  std::optional<Reply> PlanUpload(const std::vector<MultipartReader::Part>& parts, UploadPlan& plan);
  Reply CarryOut(const UploadPlan& plan);
  nlohmann::ordered_json AddBinary(const Package& p, bool replaced);
  std::optional<Reply> CheckToken(const RecordedRequest& req, uint64_t source_id) const;
  std::optional<std::string> SnapshotDay(const std::string& tx);  // the day a curated add takes from
  std::vector<std::pair<const CranPackage*, bool>> CuratedPlan(const Source& s, const nlohmann::json& b);
  // Syncs.
  Reply SyncCran(Ctx& c);
  Reply SyncPypi(Ctx& c);
  Reply SyncBioc(Ctx& c);
  Reply SyncProgress(Ctx& c);
  Reply BiocVersions(Ctx& c);
  Reply StartSyncs(const std::vector<Source*>& sources);
  void FinishSyncs();
  // Tokens and URL identifiers.
  Reply CreateToken(Ctx& c);
  Reply ListTokens(Ctx& c);
  Reply RevokeToken(Ctx& c);
  Reply CreateUrl(Ctx& c);
  Reply ExplainUrl(Ctx& c);
  std::optional<Reply> ResolvePin(const Repo& r, const std::string& name, const std::string& tx,
                                  const std::string& date, bool locked, Pin& pin);
  // Git builders, credentials and builds.
  Reply CreateBuilder(Ctx& c);
  Reply EditBuilder(Ctx& c);
  Reply ListBuilders(Ctx& c);
  Reply DeleteBuilder(Ctx& c);
  Reply RunBuilder(Ctx& c);
  Reply GitBuilds(Ctx& c);
  Reply SetGitDir(Ctx& c);
  Reply CreateCredential(Ctx& c);
  Reply ListCredentials(Ctx& c);
  Reply DeleteCredential(Ctx& c);
  Reply GitRun(Builder& b, const std::string& tag, bool failure);
  uint64_t CredentialId(const std::string& name) const;  // 0 when there is none of that name
  // Binary builds and their logs.
  Reply ListSnapshots(Ctx& c);
  Reply PackagesAdded(Ctx& c);
  Reply BuildSettings(Ctx& c);
  Reply Build(Ctx& c);
  Reply LaunchFailure(Ctx& c);
  Reply LaunchLog(Ctx& c);
  // Server operations.
  Reply Status(Ctx& c);
  Reply Hup(Ctx& c);
  Reply Offline(Ctx& c);
  Reply Online(Ctx& c);
  Reply Evict(Ctx& c);
  Reply Nodes(Ctx& c);
  Reply ClusterOffline(Ctx& c);
  Reply ClusterOnline(Ctx& c);
  Reply DebugLogger(Ctx& c);
  std::optional<Reply> UnknownNode(Ctx& c) const;

  void SaveAccess(nlohmann::json& j) const;
  void LoadRecords(const nlohmann::json& j);
  void LoadAccess(const nlohmann::json& j);

  nlohmann::ordered_json RepoJson(const Repo& r) const;
  nlohmann::ordered_json SourceJson(const Source& s, std::optional<int64_t> order = std::nullopt) const;
  nlohmann::ordered_json PackageJson(const Package& p) const;
  nlohmann::ordered_json PackageRecordJson(const Package& p) const;
  nlohmann::ordered_json TxJson(const Tx& t) const;
  nlohmann::ordered_json TokenJson(const Token& t, bool with_sources) const;
  nlohmann::ordered_json BuilderJson(const Builder& b) const;
  nlohmann::ordered_json PinJson(const Pin& p) const;

  Repo* FindRepo(uint64_t id);
  Source* FindSource(uint64_t id);
  Source* FindSourceByName(const std::string& name);
  Tx& NewTx(uint64_t source_id, TxType type, const std::string& action);
  std::vector<const Package*> Live(uint64_t source_id) const;
  std::string NewGuid();

  mutable std::mutex mu_;
  double sync_seconds_ = 4;
  uint64_t next_id_ = 1, next_tx_ = 6600;
  std::vector<Repo> repos_;
  std::vector<Source> sources_;
  std::vector<Package> packages_;
  std::vector<Tx> txs_;
  std::vector<Token> tokens_;
  std::vector<Url> urls_;
  std::vector<Builder> builders_;
  std::vector<Run> runs_;
  std::vector<Credential> credentials_;
  std::map<std::string, Sync> syncs_;
  std::map<uint64_t, std::string> logs_;  // build logs by transaction
  std::set<std::string> debug_regions_;
  std::string git_build_dir_ = "/var/lib/vorlan-pm/git";
  bool offline_ = false;
};

}  // namespace kelvo::trial
