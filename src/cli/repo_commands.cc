// create repo, create source, edit repo, edit source, delete.
#include <map>

#include "cli/commands.h"
#include "cli/printers.h"
#include "cli/tree.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

using records::RepoType;
using records::SourceType;

// Defines the create, edit and delete commands for repos and sources, with delete also covering
// git-builders and git credentials. Each command pairs an options struct, filled from its flags,
// with a handler that connects first, then checks the flags, calls the server and prints the
// record or a confirmation line. Since the connection comes first, a failed connection is reported
// ahead of a bad flag. Edits and deletes go by id, so those handlers first turn the name the user
// gave into an id through a lookup or a listing. AddRepoCommands at the end ties flags, handlers
// and examples together and hangs the commands on the root.
struct CreateRepoOptions {
  std::string repoName, descArg, repoType;
};

// Checks the flags in a fixed order (name present, no space in it, known type) and returns at the
// first problem, so the server gets a creation request only once all three hold.
Result<void> CreateRepo(CreateRepoOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.repoName.empty()) return Fail("To create please use the --name flag.");
  // Compared with npos because find returns a position, and a space at position 0 must be refused
  // too.
  if (o.repoName.find(' ') != std::string::npos) return Fail("Names cannot contain spaces.");
  // The type is matched without regard to case: "Python" becomes "python" and is accepted.
  std::string t = ToLower(o.repoType);
  RepoType type;
  // An omitted flag arrives as an empty string and means R. Every branch either sets type.value or
  // returns, so the type is always set when it reaches RepoCreate.
  if (t.empty() || t == "r")
    type.value = RepoType::R;
  else if (t == "python")
    type.value = RepoType::Python;
  else if (t == "bioconductor")
    type.value = RepoType::Bioconductor;
  else
    return Fail("Repository type must be either 'r', 'bioconductor', or 'python'.");
  // The description goes along as it is, which is an empty string when the flag was not given.
  auto repo = client.RepoCreate(o.repoName, o.descArg, type);
  if (!repo) return Err(repo);
  PrintRepoInfo(ctx.out, ctx.Form(), *repo);
  return {};
}

// biocVersion is read only for the Bioconductor type. A snapshot given with a type that is not
// curated is refused rather than ignored.
struct CreateSourceOptions {
  std::string sourceName, biocVersion, snapshot, sourceType;
};

// Maps the type text to a SourceType, then takes one of two creation calls: Bioconductor sources
// are made from a version, all others from name, type and snapshot.
Result<void> CreateSource(CreateSourceOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  // A Bioconductor source needs no name, so the type text is compared here, before it has been
  // looked up. With no name and an unknown type, the missing name is therefore what gets reported.
  if (o.sourceName.empty() && o.sourceType != "bioconductor")
    return Fail("To create please use the --name flag.");
  if (o.sourceName.find(' ') != std::string::npos) return Fail("Names cannot contain spaces.");
  // The empty key makes local the default when --type is omitted. Keys are matched exactly, so
  // "Git" is not found and fails below. A new type needs an entry here, in the error text below
  // and in the flag's list of values.
  static const std::map<std::string, int16_t> kTypes = {{"", SourceType::Local},
                                                        {"local", SourceType::Local},
                                                        {"git", SourceType::Git},
                                                        {"curated-cran", SourceType::CuratedCRAN},
                                                        {"cran-snapshot", SourceType::CRANSnapshot},
                                                        {"bioconductor", SourceType::Bioconductor}};
  auto it = kTypes.find(o.sourceType);
  if (it == kTypes.end())
    return Fail(
        "Source type must be one of 'bioconductor', 'curated-cran', 'cran-snapshot', 'local' or 'git'.");
  SourceType type{it->second};
  // Needs the resolved type, so it has to follow the map lookup. It returns before any request is
  // sent, so a misplaced --snapshot creates nothing.
  if (!o.snapshot.empty() && !type.Curated())
    return Fail("The --snapshot flag may only be used when creating curated-cran or cran-snapshot sources.");
  Result<records::SourceRecord> source;
  // Only the version is passed on in this branch. A --name given with this type passes the space
  // check above but is not part of the request.
  if (type.value == SourceType::Bioconductor) {
    if (o.biocVersion.empty()) return Fail("To create a Bioconductor source, use the --version flag.");
    source = client.SourceCreateBioc(o.biocVersion);
  } else {
    source = client.SourceCreate(o.sourceName, type, o.snapshot);
  }
  // Only a failed creation call reaches SilenceUsage; the flag errors above return without it.
  if (!source) {
    ctx.SilenceUsage();
    return Err(source);
  }
  PrintSourceInfo(ctx.out, ctx.Form(), *source);
  return {};
}

// An empty newName or descArg means "keep the present value". Since an empty description cannot
// ask for removal, clearDesc exists as a separate flag.
struct EditRepoOptions {
  std::string entityName, newName, descArg;
  bool clearDesc = false;
};

// Reads the repo, fills in whatever the flags left out, writes name and description together, then
// reads the repo again so that what is printed comes from the server.
Result<void> EditRepo(EditRepoOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.entityName.empty()) return Fail("To edit a repo, please use the --name flag.");
  // The two flags contradict each other, so the command stops here instead of choosing one.
  if (!o.descArg.empty() && o.clearDesc)
    return Fail("Cannot use both the --description and --clear-description flags when updating a repo.");
  // Called once the flags have passed, so errors from the server calls below come after it and
  // flag errors before it.
  ctx.SilenceUsage();
  auto repo = client.RepoGetByName(o.entityName);
  if (!repo) return Err(repo);
  // RepoEdit takes both values, so the one not being changed is sent back as it was read. For a
  // repo "a" described as "x", --new-name=b sends "b" and "x", while --clear-description sends "a"
  // and an empty text.
  std::string name = o.newName.empty() ? repo->Name : o.newName;
  std::string desc = o.clearDesc ? "" : !o.descArg.empty() ? o.descArg : repo->Description.String;
  if (auto r = client.RepoEdit(repo->Id, name, desc); !r) return r;
  // Looked up under the name just sent, which differs from entityName after a rename.
  auto updated = client.RepoGetByName(name);
  if (!updated) return Err(updated);
  // A record with id 0 is not printed, and the command still succeeds.
  if (updated->Id != 0) PrintRepoInfo(ctx.out, ctx.Form(), *updated);
  return {};
}

struct EditSourceOptions {
  std::string entityName, newName;
};

// Both names are required, as the name is the one thing this command changes. The old name is used
// to find the id, the new one to read the record back after the rename.
Result<void> EditSource(EditSourceOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.entityName.empty()) return Fail("To edit a source, please use the --name flag.");
  if (o.newName.empty()) return Fail("To edit a source, please use the --new-name flag.");
  ctx.SilenceUsage();
  auto source = client.SourceGetByName(o.entityName);
  if (!source) return Err(source);
  if (auto r = client.SourceRename(source->Id, o.newName); !r) return r;
  auto updated = client.SourceGetByName(o.newName);
  if (!updated) return Err(updated);
  if (updated->Id != 0) PrintSourceInfo(ctx.out, ctx.Form(), *updated);
  return {};
}

// packageSource is read only when deleting a git-builder, keyType only for a git credential or its
// older spelling ssh-key.
struct DeleteOptions {
  std::string entityName, packageSource, keyType;
};

// Finds the credential in the full list by name, uses the type to choose when several share that
// name, and deletes exactly one. Delete calls it for both git-credential and ssh-key.
Result<void> DeleteCredential(client::KelvoClient& client, Context& ctx, const std::string& name,
                              const std::string& type) {
  auto list = client.GitCredentialList();
  if (!list) return Err(list);
  // These pointers refer to elements of list->Keys, so list must stay alive and unchanged until
  // the delete call has used target.
  std::vector<const records::GitCredentialInfo*> named;
  // Keys may be absent; named then stays empty and the result is the same "could not locate" error
  // as for an unknown name.
  if (list->Keys)
    for (const auto& k : *list->Keys)
      if (k.Name == name) named.push_back(&k);
  if (named.empty()) return Fail(Sprintf("Could not locate git credential with name '%s'.", name.c_str()));
  const records::GitCredentialInfo* target = nullptr;
  if (named.size() == 1) {
    // With a single match the type is optional, but one that is given must agree. Asking for
    // "https" when the only key is "ssh" fails instead of deleting the ssh key.
    if (!type.empty() && type != named[0]->Type)
      return Fail(
          Sprintf("Matched key name '%s', but specified type '%s' does not match existing key type ('%s').",
                  name.c_str(), type.c_str(), named[0]->Type.c_str()));
    target = named[0];
  } else {
    // Credential types are "ssh" and "https", so two is the expected most; more are handled the same way.
    if (type.empty()) {
      if (named.size() == 2)
        return Fail(
            Sprintf("You have two keys with name '%s'. Please specify the key type (https or ssh) with the "
                    "--type flag.",
                    name.c_str()));
      return Fail(
          Sprintf("You have %zu keys with name '%s'. Please specify the key type (https or ssh) with the "
                  "--type flag.",
                  named.size(), name.c_str()));
    }
    // The first key of the requested type wins, in the order of the list.
    for (const auto* k : named)
      if (k->Type == type) {
        target = k;
        break;
      }
    if (!target) {
      std::vector<std::string> types;
      for (const auto* k : named) types.push_back(k->Type);
      // The types found are shown in list order inside brackets, for example ('[ssh https]').
      return Fail(
          Sprintf("Matched key name '%s', but specified type '%s' does not match existing key types ('%s').",
                  name.c_str(), type.c_str(), ("[" + Join(types, " ") + "]").c_str()));
    }
  }
  // The id comes from a list entry, so it is checked before it is used for a deletion; a failed
  // check ends the command with nothing deleted.
  if (auto ok = client::UsableId("git credential", name, target->Id, {}); !ok) return ok;
  if (auto r = client.GitCredentialDelete(target->Id); !r) return r;
  ctx.out << "Git credential '" << name << "' deleted.\n";
  return {};
}

// Chooses the branch by the first argument. Every branch needs --name, so that is checked once,
// ahead of the choice.
Result<void> Delete(DeleteOptions& o, Context& ctx, const std::vector<std::string>& args) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.entityName.empty()) return Fail("To delete please use the --name flag.");
  // An absent argument becomes an empty kind, which matches no branch and ends in the error at the
  // bottom.
  const std::string kind = args.empty() ? "" : args[0];
  if (kind == "repo") {
    auto repo = client.RepoGetByName(o.entityName);
    if (!repo) return Err(repo);
    if (auto r = client.RepoDelete(repo->Id); !r) return r;
    ctx.out << "Repo '" << o.entityName << "' deleted.\n";
    return {};
  }
  if (kind == "source") {
    auto source = client.SourceGetByName(o.entityName);
    if (!source) return Err(source);
    if (auto r = client.SourceDelete(source->Id); !r) return r;
    ctx.out << "Source '" << o.entityName << "' deleted.\n";
    return {};
  }
  if (kind == "git-builder") {
    if (o.packageSource.empty()) return Fail("To delete a git-builder please use the --source flag.");
    // Builders carry the id of their source, not its name, so the source has to be resolved before
    // the list can be filtered.
    auto source = client.SourceGetByName(o.packageSource);
    if (!source) return Err(source);
    auto builders = client.GitBuilderList();
    if (!builders) return Err(builders);
    int deleted = 0;
    for (const auto& b : builders->GitBuilders) {
      // Name and source must both match. With builder "x" under sources 3 and 5, deleting "x" from
      // source 3 leaves the one under 5 alone.
      if (b.Name != o.entityName || b.SourceId != source->Id) continue;
      if (auto ok = client::UsableId("git-builder", b.Name, b.Id, {}); !ok) return ok;
      // The loop goes on after a match, so several entries with this name and source are all
      // deleted. If one call fails, the command stops there and the earlier deletions stand.
      if (auto r = client.GitBuilderDelete(b.Id); !r) return r;
      ++deleted;
    }
    // A loop without a match ends just like a successful one; the counter tells them apart.
    if (deleted == 0)
      return Fail(Sprintf("Could not locate git-builder '%s' for source '%s'.", o.entityName.c_str(),
                          source->Name.c_str()));
    ctx.out << "Git-builder '" << o.entityName << "' deleted from source '" << source->Name << "'.\n";
    return {};
  }
  if (kind == "git-credential") return DeleteCredential(client, ctx, o.entityName, o.keyType);
  if (kind == "ssh-key") {
    // The notice goes to err, so out holds the same text as for git-credential.
    ctx.err << "The 'kelvo delete ssh-key' command is deprecated in favor of the 'kelvo delete "
               "git-credential' and "
               "may be removed in a future KELVO version.\n";
    return DeleteCredential(client, ctx, o.entityName, o.keyType);
  }
  return Fail("Delete requires a type of 'repo', 'source', 'git-builder' or 'git-credential'.");
}

}  // namespace

// For each command, MakeCommand gets one function that binds flags to the fields of its options
// struct and one that runs the handler on that struct. The example text is set before Add, because
// Add takes the command by move and the local pointer must not be used afterwards.
void AddRepoCommands(const Registration& reg) {
  Command& create = SubGroup(reg.root, "create", "Commands to create entities");
  Command& edit = SubGroup(reg.root, "edit", "Commands to edit entities");

  auto repo = MakeCommand<CreateRepoOptions>(
      "repo", "Command to create repos",
      [](Command& c, CreateRepoOptions& o) {
        c.TextFlag(&o.repoName, "name", 0, "", "The name of the repo or source.");
        c.TextFlag(&o.descArg, "description", 0, "", "Description text. Optional.");
        c.StringFlag(
             &o.repoType, "type", 0, "",
             "Optional. The type of repository. Must be either 'r', 'bioconductor', or 'python'. Defaults to "
             "'r'.")
            .values = {"r", "bioconductor", "python"};
      },
      [](CreateRepoOptions& o, Context& ctx, const std::vector<std::string>&) { return CreateRepo(o, ctx); });
  repo->example =
      "  kelvo create repo --name=[repo name] --description=[text]\n"
      "  kelvo create repo --name=[repo name]\n"
      "  kelvo create repo --name=[repo name] --type=bioconductor --description=[text]\n"
      "  kelvo create repo --name=[repo name] --type=python --description=[text]";
  create.Add(std::move(repo));

  auto source = MakeCommand<CreateSourceOptions>(
      "source", "Command to create sources",
      [](Command& c, CreateSourceOptions& o) {
        c.TextFlag(&o.sourceName, "name", 0, "", "The name of the source.");
        c.StringFlag(&o.biocVersion, "version", 0, "", "The Bioconductor version.");
        c.StringFlag(
            &o.snapshot, "snapshot", 0, "",
            "The initial CRAN snapshot to use for curated-cran sources. Provide either a transaction id or a "
            "snapshot date in yyyy-mm-dd format.");
        c.StringFlag(
             &o.sourceType, "type", 0, "",
             "Optional. The type of source. Must be one of 'bioconductor', 'curated-cran', 'cran-snapshot', "
             "'local', or 'git'. Defaults to 'local'.")
            .values = {"bioconductor", "curated-cran", "cran-snapshot", "local", "git"};
      },
      [](CreateSourceOptions& o, Context& ctx, const std::vector<std::string>&) {
        return CreateSource(o, ctx);
      });
  source->example =
      "  kelvo create source --name=[source name]\n"
      "  kelvo create source --name=[source name] --type=[curated-cran|cran-snapshot|local|git]\n"
      "  kelvo create source --name=[source name] --type=curated-cran --snapshot=2017-11-07\n"
      "  kelvo create source --name=[source name] --type=cran-snapshot --snapshot=2020-07-09\n"
      "  kelvo create source --type=bioconductor --version=3.11";
  create.Add(std::move(source));

  auto edit_repo = MakeCommand<EditRepoOptions>(
      "repo", "Commands to edit repo name and description",
      [](Command& c, EditRepoOptions& o) {
        c.TextFlag(&o.entityName, "name", 0, "", "The name of the existing repo.").server_values =
            ServerValues::kRepo;
        c.TextFlag(&o.newName, "new-name", 0, "", "The new name of the repo.");
        c.TextFlag(&o.descArg, "description", 0, "", "Description text for the repo.");
        c.BoolFlag(&o.clearDesc, "clear-description", 0, false, "Clear the repo description text.");
      },
      [](EditRepoOptions& o, Context& ctx, const std::vector<std::string>&) { return EditRepo(o, ctx); });
  edit_repo->example =
      "  kelvo edit repo --name=[repo name] --new-name=[new repo name] --description=[description]\n"
      "  kelvo edit repo --name=[repo name] --clear-description";
  edit.Add(std::move(edit_repo));

  auto edit_source = MakeCommand<EditSourceOptions>(
      "source", "Commands to edit source name",
      [](Command& c, EditSourceOptions& o) {
        c.TextFlag(&o.entityName, "name", 0, "", "The name of the existing source.").server_values =
            ServerValues::kSource;
        c.TextFlag(&o.newName, "new-name", 0, "", "The new name of the source.");
      },
      [](EditSourceOptions& o, Context& ctx, const std::vector<std::string>&) { return EditSource(o, ctx); });
  edit_source->example = "  kelvo edit source --name=[source name] --new-name=[new source name]";
  edit.Add(std::move(edit_source));

  auto del = MakeCommand<DeleteOptions>(
      "delete [source|repo|git-builder|ssh-key]", "Commands to delete entities",
      [](Command& c, DeleteOptions& o) {
        // What is offered for --name depends on the first argument, keyed by the same words Delete
        // compares. The two credential kinds have no entry.
        c.TextFlag(&o.entityName, "name", 0, "", "The name of the repo, source or git-builder to be deleted.")
            .server_values_by_argument = {{"repo", ServerValues::kRepo},
                                          {"source", ServerValues::kSource},
                                          {"git-builder", ServerValues::kGitBuilder}};
        c.TextFlag(&o.packageSource, "source", 0, "",
                   "For git-builders, specify the name of the source from which to delete.")
            .server_values = ServerValues::kSource;
        c.StringFlag(
             &o.keyType, "type", 0, "",
             "For git-credential, specify the type of key to delete. Only necessary if you have multiple "
             "types of keys with the same name.")
            .values = {"ssh", "https"};
      },
      [](DeleteOptions& o, Context& ctx, const std::vector<std::string>& args) {
        return Delete(o, ctx, args);
      });
  del->min_args = 1;
  // These are the kinds Delete has a branch for; a new kind has to be added in both places.
  del->arg_values = {"repo", "source", "git-builder", "git-credential", "ssh-key"};
  del->example =
      "  kelvo delete source --name=[source name]\n"
      "  kelvo delete repo --name=[repo name]\n"
      "  kelvo delete ssh-key --name=[key name] (deprecated in favor of git-credential)\n"
      "  kelvo delete git-credential --name=[key name] --type=[ssh|https]\n"
      "  kelvo delete git-builder --name=[git-builder name] --source=[source name]";
  reg.root.Add(std::move(del));
}

}  // namespace kelvo::cli
