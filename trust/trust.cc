#include "trust/trust.h"

#include <algorithm>
#include <optional>

#include "os/errors.h"

namespace shelver {
namespace {

// The rules of one role, and the code each refusal fails with.
struct Rule {
  FileRole role;
  bool follows_links;  // of the running account or root; never where false
  int link_refused;    // a link not followed
  int directory;       // a directory at the name
  int other;           // a device, a FIFO, a socket
  bool one_name;       // a second name could be another account's way in
  bool own;            // owned by a trusted account, writable by no group or others
  Spelling spelling;
  Permissions created;  // for a role whose files the run may create
};

// A file planted at a copy's name counts as no file when it is a link, so
// that the copy replaces it.
constexpr Rule kRules[] = {
    {FileRole::kOwnFile, false, kErrorLink, kErrorNotRegular, kErrorNotRegular, true, true,
     Spelling::kExact, Permissions::kPrivate},
    {FileRole::kSettings, true, kErrorForeignLink, kErrorNotRegular, kErrorNotRegular, true, true,
     Spelling::kExact, Permissions::kReadable},
    {FileRole::kRunLock, false, kErrorLink, kErrorNotRegular, kErrorNotRegular, false, false,
     Spelling::kExact, Permissions::kReadable},
    {FileRole::kSourceList, true, kErrorForeignLink, kErrorAccessDenied, kErrorNoDevice, true,
     false, Spelling::kAnyCase, Permissions::kPrivate},
    {FileRole::kDestList, true, kErrorForeignLink, kErrorAccessDenied, kErrorNoDevice, false, false,
     Spelling::kAnyCase, Permissions::kShared},
    {FileRole::kUpload, false, kErrorNoDevice, kErrorNoDevice, kErrorNoDevice, false, false,
     Spelling::kExact, Permissions::kPrivate},
    {FileRole::kAtCopyName, false, kErrorNoFile, kErrorAccessDenied, kErrorNoDevice, false, false,
     Spelling::kAnyCase, Permissions::kPrivate},
    {FileRole::kLog, true, kErrorForeignLink, kErrorNotRegular, kErrorNotRegular, false, false,
     Spelling::kAnyCase, Permissions::kReadable},
};

const Rule& RuleFor(FileRole role) {
  return *std::find_if(std::begin(kRules), std::end(kRules),
                       [role](const Rule& rule) { return rule.role == role; });
}

bool Privileged(const Account& account, const Accounts& accounts) {
  const std::vector<Account>& privileged = accounts.privileged;
  return std::find(privileged.begin(), privileged.end(), account) != privileged.end();
}

// Whose files of the home a run uses: its own, root's and the home owner's.
bool TrustedOwner(const Account& account, const Accounts& accounts) {
  return account == accounts.running || account == accounts.home_owner ||
         Privileged(account, accounts);
}

// Whose links a run follows: its own and root's, nobody else's. A link
// whose owner the host cannot tell is nobody's.
bool FollowedLink(const FileFacts& link, const Accounts& accounts) {
  return !link.owner.empty() &&
         (link.owner == accounts.running || Privileged(link.owner, accounts));
}

// A root run in root's own home: nobody else may change what it works on.
bool RootRunInRootsHome(const Accounts& accounts) {
  return !accounts.root.empty() && accounts.running == accounts.root &&
         accounts.home_owner == accounts.root;
}

// Whether no account but root can rename, remove or replace what a name on
// a root run's path leads through. A directory of root's with the sticky bit,
// as /tmp, lets others add names but never touch root's.
int RootsAlone(const FileFacts& facts, const Accounts& accounts) {
  if (!Privileged(facts.owner, accounts)) return kErrorForeignOwner;
  if (facts.kind == EntryKind::kDirectory && facts.sticky) return kErrorNone;
  bool group_may_write = facts.group_writable && facts.group != accounts.root_group;
  return facts.others_writable || group_may_write ? kErrorOpenToOthers : kErrorNone;
}

// A command only root may change: root's, writable by no group or others.
int RootsProgram(const FileFacts& facts, const Accounts& accounts) {
  if (!Privileged(facts.owner, accounts)) return kErrorForeignOwner;
  return facts.group_writable || facts.others_writable ? kErrorOpenToOthers : kErrorNone;
}

int JudgeFile(FileRole role, const FileFacts& facts, const Accounts& accounts) {
  const Rule& rule = RuleFor(role);
  switch (facts.kind) {
    case EntryKind::kFile:
      break;
    case EntryKind::kLink:
      return rule.link_refused;
    case EntryKind::kDirectory:
      return rule.directory;
    case EntryKind::kOther:
      return rule.other;
  }
  if (rule.one_name && facts.links != 1) return kErrorManyLinks;
  if (!rule.own) return kErrorNone;
  // A file system that keeps no owners has none to test.
  if (!facts.owner.empty() && !TrustedOwner(facts.owner, accounts)) return kErrorForeignOwner;
  if (facts.group_writable || facts.others_writable) return kErrorOpenToOthers;
  return kErrorNone;
}

// The names a walk met from the directory that holds a name, judged: each
// link by the role's rule, what it leads through by a root run's, and what
// the last name reached by the role's.
int JudgeSteps(FileRole role, const std::vector<Step>& steps, bool reached,
               const Accounts& accounts) {
  const Rule& rule = RuleFor(role);
  bool through_link = false;
  for (size_t i = 1; i < steps.size(); ++i) {
    const FileFacts& facts = steps[i].facts;
    bool last = reached && i + 1 == steps.size();
    if (facts.kind == EntryKind::kLink) {
      if (!rule.follows_links) return rule.link_refused;
      if (!FollowedLink(facts, accounts)) return kErrorForeignLink;
      through_link = true;
    } else if (through_link && !last && RootRunInRootsHome(accounts)) {
      if (int refusal = RootsAlone(facts, accounts)) return refusal;
    }
  }
  return reached ? JudgeFile(role, steps.back().facts, accounts) : kErrorNone;
}

bool MetLink(const std::vector<Step>& steps) {
  return std::any_of(steps.begin() + (steps.empty() ? 0 : 1), steps.end(),
                     [](const Step& step) { return step.facts.kind == EntryKind::kLink; });
}

// What is wrong with a file of the home, and the fix, by refusal code.
struct Fault {
  int code;
  const char* text;
};
constexpr Fault kFaults[] = {
    {kErrorLink, "%s is a symbolic link, which the program never follows : remove the link !\n"},
    {kErrorForeignLink,
     "%s is a symbolic link of another account : put the file itself there, or a link of "
     "this account or of root !\n"},
    {kErrorNotRegular, "%s is not a regular file : remove it !\n"},
    {kErrorManyLinks, "%s has more than one link : remove the twin (its other name) !\n"},
    {kErrorForeignOwner,
     "%s belongs to another account : remove it, or give it to this account or the home's "
     "owner !\n"},
    {kErrorOpenToOthers, "%s is writable by group or others : chmod g-w,o-w it !\n"},
};

}  // namespace

Accounts AccountsOf(const HostAccounts& host, const Account& home_owner) {
  return {host.running, host.privileged, home_owner, host.root, host.root_group};
}

bool WorksAsHomeOwner(const Accounts& accounts) {
  return !accounts.root.empty() && accounts.running == accounts.root &&
         !accounts.home_owner.empty() && accounts.home_owner != accounts.root;
}

Result<Handle> OpenTrusted(Os& os, const Accounts& accounts, const std::string& path, FileRole role,
                           OpenMode mode, Creation creation) {
  const Rule& rule = RuleFor(role);
  std::optional<Result<Handle>> created;
  for (;;) {
    Result<Walked> walked = os.Walk(path, rule.spelling);
    OwnedHandle place(os, Result<Handle>(walked.value().place));
    const std::vector<Step>& steps = walked.value().steps;
    if (int refusal = JudgeSteps(role, steps, bool(walked), accounts)) return Failure{refusal};
    if (walked) return os.Reopen(place.get(), mode);
    // Nothing is created through a link, nor where the name could not be
    // looked up. A create that failed is looked at again only when the
    // name was taken meanwhile.
    if (walked.error() != kErrorNoFile || creation == Creation::kNever || MetLink(steps))
      return walked.failure();
    if (created) return *created;
    created = os.CreateNew(path, rule.spelling, mode, rule.created);
    if (*created) return *created;
  }
}

Result<Handle> CreateNewFile(Os& os, const std::string& path, FileRole role, OpenMode mode) {
  const Rule& rule = RuleFor(role);
  return os.CreateNew(path, rule.spelling, mode, rule.created);
}

PathRefusal JudgePath(const std::vector<Step>& steps, PathRole role, const Accounts& accounts,
                      bool reached) {
  bool root_alone = RootRunInRootsHome(accounts);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    bool last = reached && i + 1 == steps.size();
    if (step.facts.kind == EntryKind::kLink && !FollowedLink(step.facts, accounts))
      return {kErrorForeignLink, step.path, root_alone};
    if (!root_alone || step.facts.kind == EntryKind::kLink) continue;
    // What lies above a directory or a file is root's alone; of the list's
    // directory itself too, since the list lies in it.
    int refusal = !last                          ? RootsAlone(step.facts, accounts)
                  : role == PathRole::kProgram   ? RootsProgram(step.facts, accounts)
                  : role == PathRole::kListPlace ? RootsAlone(step.facts, accounts)
                                                 : kErrorNone;
    if (refusal) return {refusal, step.path, true};
  }
  return {};
}

void Reportpath(Console& console, const PathRefusal& refusal) {
  if (refusal.changeable) {
    console.Print(
        "%s can be changed by another account than root : give the board's home to the board's "
        "account (chown -R ACCOUNT HOME) !\n",
        refusal.name.c_str());
    return;
  }
  console.Print(
      "%s is a symbolic link of another account : the program follows only links of this "
      "account or of root !\n",
      refusal.name.c_str());
  Sysreport(console, refusal.code, "System Report");
}

bool Reportuntrusted(Console& console, int code, const std::string& path) {
  for (const Fault& fault : kFaults) {
    if (fault.code != code) continue;
    console.Print(fault.text, path.c_str());
    console.Print("Nothing done : the file is left as it is.\n");
    return true;
  }
  return false;
}

}  // namespace shelver
