#include "scanners/engine/engine.h"

#include <clamav.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "scanners/engine/enginetemp.h"
#include "scanners/engine/texts.h"

namespace engine {

namespace {

// libclamav reports on stderr by default, which would land in the middle of
// our screen; keep the last error for the load message instead.
std::mutex g_msgLock;
std::string g_lastError;

void OnMessage(enum cl_msg severity, const char*, const char* msg, void*) {
  if (severity != CL_MSG_ERROR || !msg) return;
  std::lock_guard<std::mutex> hold(g_msgLock);
  g_lastError = msg;
  while (!g_lastError.empty() && (g_lastError.back() == '\n' || g_lastError.back() == ' '))
    g_lastError.pop_back();
}

std::string TakeLastError() {
  std::lock_guard<std::mutex> hold(g_msgLock);
  std::string s;
  s.swap(g_lastError);
  return s;
}

cl_error_t InitOnce() {
  static std::once_flag once;
  static cl_error_t result = CL_SUCCESS;
  std::call_once(once, [] {
    cl_set_clcb_msg(OnMessage);
    result = cl_init(CL_INIT_DEFAULT);
  });
  return result;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
  std::string t(tail);
  if (s.size() < t.size()) return false;
  return std::equal(t.begin(), t.end(), s.end() - static_cast<long>(t.size()),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// "daily.cvd 27000" for a signed database, the bare name for the others.
std::string DescribeFile(const std::string& path) {
  std::string name = BaseName(path);
  if (EndsWithNoCase(path, ".cvd") || EndsWithNoCase(path, ".cld")) {
    if (cl_cvd* head = cl_cvdhead(path.c_str())) {
      name += " " + std::to_string(head->version);
      cl_cvdfree(head);
    }
  }
  return name;
}

std::string Describe(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DescribeFile(path);
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (EndsWithNoCase(n, ".cvd") || EndsWithNoCase(n, ".cld"))
        names.push_back(DescribeFile(path + "/" + n));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out = path;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : " (") + names[i];
  if (!names.empty()) out += ")";
  return out;
}

std::mutex g_hookLock;
std::function<void(int)> g_hook;

// What the engine's callbacks learn about one file.
struct ScanNotes {
  bool hooked = false;
  // The engine names a limit it reached here, and not always in its answer.
  std::string found;
  std::uint64_t maxFileSize = 0;
  // A file inside was cut to the size limit without a word from the engine.
  bool cut = false;
};

// Once per file handed in (not for the files inside it): the test hook.
cl_error_t BeforeReading(int fd, const char*, void* context) {
  auto* notes = static_cast<ScanNotes*>(context);
  if (!notes || notes->hooked) return CL_CLEAN;
  notes->hooked = true;
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> hold(g_hookLock);
    hook = g_hook;
  }
  if (hook) hook(fd);
  return CL_CLEAN;
}

void OnFound(int, const char* name, void* context) {
  auto* notes = static_cast<ScanNotes*>(context);
  if (notes && name && notes->found.empty()) notes->found = name;
}

// The engine cuts a file taken out of an archive to the size limit and
// reads on as if that were all of it: one that comes out that long was cut.
cl_error_t Inspect(int, const char*, const char**, size_t, const char*, size_t size, const char*,
                   uint32_t level, uint32_t, void* context) {
  auto* notes = static_cast<ScanNotes*>(context);
  if (notes && level > 0 && notes->maxFileSize && size >= notes->maxFileSize) notes->cut = true;
  return CL_CLEAN;
}

// What identifies a database file's contents without reading them: any
// change to the file moves its change time, and a replaced file has
// another inode.
void Fingerprint(const std::string& path, const struct stat& st, std::string& out) {
  out += path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec) + "\n";
}

// Every file a database path can stand for: the file, or the folder's
// entries (all of them: more than the engine loads, never fewer).
std::string DatabaseFingerprint(const std::string& path) {
  std::string out;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + " ?\n";
  Fingerprint(path, st, out);
  if (!S_ISDIR(st.st_mode)) return out;
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string p = path + "/" + n;
    if (stat(p.c_str(), &st) == 0) Fingerprint(p, st, out);
  }
  return out;
}

class ClamEngine final : public ContentScanner {
 public:
  ~ClamEngine() override {
    if (engine_) cl_engine_free(engine_);
    // After the engine: it may still hold files in it.
    if (!ownTempDir_.empty()) RemoveTree(ownTempDir_);
  }

  bool Load(const EngineOptions& options, std::string& error) {
    if (options.removeTempDir) ownTempDir_ = options.tempDir;
    tempDir_ = options.tempDir;
    loaded_ = options.databases;
    if (options.databases.empty()) {
      error = "no database";
      return false;
    }
    if (cl_error_t r = InitOnce(); r != CL_SUCCESS) {
      error = std::string("engine start: ") + cl_strerror(r);
      return false;
    }
    engine_ = cl_engine_new();
    if (!engine_) {
      error = "engine start: out of memory";
      return false;
    }
    for (const std::string& db : options.databases) {
      struct stat st {};
      if (stat(db.c_str(), &st) != 0) {
        error = db + ": not found";
        return false;
      }
      databases_ += DatabaseFingerprint(db);
      unsigned int before = sigs_;
      TakeLastError();
      cl_error_t r = cl_load(db.c_str(), engine_, &sigs_, CL_DB_STDOPT);
      if (r != CL_SUCCESS) {
        std::string why = TakeLastError();
        error = db + ": " + (why.empty() ? cl_strerror(r) : why);
        return false;
      }
      if (sigs_ == before) {
        error = db + ": no signatures";
        return false;
      }
      if (!described_.empty()) described_ += ", ";
      described_ += Describe(db);
    }
    if (!SetLimits(options, error)) return false;
    if (cl_error_t r = cl_engine_compile(engine_); r != CL_SUCCESS) {
      std::string why = TakeLastError();
      error = std::string("database: ") + (why.empty() ? cl_strerror(r) : why);
      return false;
    }
    options_.general = CL_SCAN_GENERAL_HEURISTICS;
    // A limit reached is an alert of its own, so such a file is never taken as clean.
    options_.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX;
    options_.parse = ~0u;
    if (!options.unpackExecutables) options_.parse &= ~static_cast<unsigned>(CL_SCAN_PARSE_PE);
    return true;
  }

  bool SetLimits(const EngineOptions& options, std::string& error) {
    const EngineLimits& l = options.limits;
    struct {
      cl_engine_field field;
      long long value;
    } const numbers[] = {
        {CL_ENGINE_MAX_FILESIZE, static_cast<long long>(l.maxFileSize)},
        {CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(l.maxScanSize)},
        {CL_ENGINE_MAX_RECURSION, l.maxDepth},
        {CL_ENGINE_MAX_FILES, l.maxFiles},
        {CL_ENGINE_MAX_SCANTIME, static_cast<long long>(l.maxSeconds) * 1000},
    };
    for (const auto& n : numbers) {
      if (cl_error_t r = cl_engine_set_num(engine_, n.field, n.value); r != CL_SUCCESS) {
        error = std::string("engine limits: ") + cl_strerror(r);
        return false;
      }
    }
    if (!options.tempDir.empty()) {
      if (cl_error_t r = cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, options.tempDir.c_str());
          r != CL_SUCCESS) {
        error = std::string("engine temporary folder: ") + cl_strerror(r);
        return false;
      }
    }
    // Read back: the engine caps some of them (files of 2 GB at most).
    int err = 0;
    limits_.maxFileSize =
        static_cast<std::uint64_t>(cl_engine_get_num(engine_, CL_ENGINE_MAX_FILESIZE, &err));
    limits_.maxScanSize =
        static_cast<std::uint64_t>(cl_engine_get_num(engine_, CL_ENGINE_MAX_SCANSIZE, &err));
    limits_.maxDepth =
        static_cast<std::uint32_t>(cl_engine_get_num(engine_, CL_ENGINE_MAX_RECURSION, &err));
    limits_.maxFiles =
        static_cast<std::uint32_t>(cl_engine_get_num(engine_, CL_ENGINE_MAX_FILES, &err));
    limits_.maxSeconds =
        static_cast<std::uint32_t>(cl_engine_get_num(engine_, CL_ENGINE_MAX_SCANTIME, &err) / 1000);
    cl_engine_set_clcb_pre_cache(engine_, BeforeReading);
    cl_engine_set_clcb_virus_found(engine_, OnFound);
    cl_engine_set_clcb_file_inspection(engine_, Inspect);
    maxFileSize_ = limits_.maxFileSize;
    return true;
  }

  Verdict ScanFile(int fd, const std::string& hostPath) override {
    struct stat before {};
    if (fstat(fd, &before) != 0) return Verdict::Unreadable(std::strerror(errno));
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scan_options opts = options_;  // the engine may not write it, but keep callers apart
    // Through the descriptor: the engine reads it with pread into memory of
    // its own, so a file cut short while it is read gives short reads, never
    // a fault in a mapping of the file.
    ScanNotes notes;
    notes.maxFileSize = maxFileSize_;
    cl_error_t r =
        cl_scandesc_callback(fd, hostPath.c_str(), &name, &scanned, engine_, &opts, &notes);
    struct stat after {};
    const bool changed = fstat(fd, &after) != 0 || after.st_size != before.st_size ||
                         after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                         after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                         after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    return Judge(r, name, notes, changed);
  }

  bool ScansBytes() const override { return true; }

  void InWorkerProcess(int index) override {
    // Forked processes share the random state that names the engine's
    // folders: reseeded, and each unpacks into a folder of its own.
    srand(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    if (tempDir_.empty()) return;
    const std::string own = tempDir_ + "/w" + std::to_string(index);
    if (mkdir(own.c_str(), 0700) == 0) cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, own.c_str());
  }

  // A whole file read into memory: what is scanned cannot change under it.
  Verdict ScanBytes(const void* data, std::size_t size, const std::string& hostPath) override {
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scan_options opts = options_;
    ScanNotes notes;
    notes.maxFileSize = maxFileSize_;
    cl_error_t r = CL_EMEM;
    if (cl_fmap_t* map = cl_fmap_open_memory(data, size)) {
      r = cl_scanmap_callback(map, hostPath.c_str(), &name, &scanned, engine_, &opts, &notes);
      cl_fmap_close(map);
    }
    return Judge(r, name, notes, false);
  }

  std::string VerdictTerms() const override {
    std::string t = EngineVersion() + "\n";
    t += "general " + std::to_string(options_.general) + " parse " +
         std::to_string(options_.parse) + " heuristic " + std::to_string(options_.heuristic) +
         " mail " + std::to_string(options_.mail) + " dev " + std::to_string(options_.dev) + "\n";
    // The engine's numeric settings hold its limits, whoever set them.
    for (int f = CL_ENGINE_MAX_SCANSIZE; f <= CL_ENGINE_PE_DUMPCERTS; ++f) {
      if (f == CL_ENGINE_PUA_CATEGORIES || f == CL_ENGINE_TMPDIR) continue;  // texts
      int err = CL_SUCCESS;
      long long v = cl_engine_get_num(engine_, static_cast<cl_engine_field>(f), &err);
      if (err == CL_SUCCESS) t += std::to_string(f) + "=" + std::to_string(v) + " ";
    }
    return t + "\n" + databases_;
  }

 private:
  static Verdict Judge(cl_error_t r, const char* name, const ScanNotes& notes, bool changed) {
    if (r == CL_VIRUS) {
      std::string v = name ? name : !notes.found.empty() ? notes.found : "unknown";
      if (NotChecked limit = LimitOfFinding(v); limit != NotChecked::kNone)
        return Verdict::Skipped(changed ? NotChecked::kChanged : limit);
      // Our own databases are unsigned; the engine marks their names.
      static const std::string kMark = ".UNOFFICIAL";
      if (v.size() > kMark.size() && v.compare(v.size() - kMark.size(), kMark.size(), kMark) == 0)
        v.resize(v.size() - kMark.size());
      // Found in what was read: true whatever happened to the rest.
      return Verdict::Found(v);
    }
    // Whatever the engine made of a file that moved under it, it did not
    // see one whole file.
    if (changed) return Verdict::Skipped(NotChecked::kChanged);
    switch (r) {
      case CL_CLEAN:
        return notes.cut ? Verdict::Skipped(NotChecked::kSizeLimit) : Verdict::Clean();
      case CL_ETIMEOUT:
        return Verdict::Skipped(NotChecked::kTimeLimit);
      case CL_EMAXREC:
        return Verdict::Skipped(NotChecked::kDepthLimit);
      case CL_EMAXSIZE:
        return Verdict::Skipped(NotChecked::kScanSizeLimit);
      case CL_EMAXFILES:
        return Verdict::Skipped(NotChecked::kFilesLimit);
      case CL_ENULLARG:
      case CL_EARG:
      case CL_ETMPDIR:
      case CL_ETMPFILE:
        // Every later file would fail the same way.
        return Verdict::Failure(cl_strerror(r));
      case CL_EOPEN:
      case CL_EREAD:
      case CL_ESTAT:
      case CL_ESEEK:
      case CL_EACCES:
        return Verdict::Unreadable(cl_strerror(r));
      default:
        return Verdict::Skipped(NotChecked::kEngineError, cl_strerror(r));
    }
  }

 public:
  std::string EngineVersion() const override { return std::string("libclamav ") + cl_retver(); }
  std::string DatabaseVersion() const override { return described_; }
  unsigned long SignatureCount() const override { return sigs_; }
  bool Limits(EngineLimits& limits) const override {
    limits = limits_;
    return true;
  }
  std::vector<HeaderLine> Header(bool french, const ShowPath& shown) const override {
    using scanbase::Format;
    const std::string databases = ShownDatabases(shown);
    return {
        {HeaderLine::kScreen,
         Format(EngineText(EngineMsg::kDatabase, french), databases.c_str(), SignatureCount())},
        {HeaderLine::kReport, Format(EngineText(EngineMsg::kReportDatabase, french),
                                     databases.c_str(), SignatureCount())},
        {HeaderLine::kReport, Format(EngineText(EngineMsg::kReportLimits, french),
                                     DescribeLimits(limits_, french).c_str())},
    };
  }

 private:
  // The database text with each loaded database named as the user knows it.
  std::string ShownDatabases(const ShowPath& shown) const {
    std::string text = described_;
    for (const std::string& db : loaded_) {
      const std::string named = shown ? shown(db) : db;
      if (named.empty() || named == db) continue;
      std::size_t at = text.find(db);
      while (at != std::string::npos) {
        // the whole path only, not the start of a longer one
        std::size_t end = at + db.size();
        if (end == text.size() || text[end] == ' ' || text[end] == ',') {
          text.replace(at, db.size(), named);
          end = at + named.size();
        }
        at = text.find(db, end);
      }
    }
    return text;
  }

  std::string databases_;  // fingerprints of the loaded database files
  cl_engine* engine_ = nullptr;
  std::uint64_t maxFileSize_ = 0;
  EngineLimits limits_;
  cl_scan_options options_{};
  unsigned int sigs_ = 0;
  std::string described_;
  std::vector<std::string> loaded_;  // the database files and folders, as given
  std::string ownTempDir_;           // removed with the engine
  std::string tempDir_;              // where the engine unpacks; empty: its default
};

}  // namespace

NotChecked LimitOfFinding(const std::string& name) {
  static const std::string kPrefix = "Heuristics.Limits.Exceeded.";
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return NotChecked::kNone;
  // The daemon may add the mark of an unsigned database or a hash; the
  // limit's name comes first.
  const std::string which = name.substr(kPrefix.size());
  auto is = [&](const char* limit) {
    const std::size_t n = std::strlen(limit);
    return which.compare(0, n, limit) == 0 && (which.size() == n || which[n] == '.');
  };
  if (is("MaxFileSize")) return NotChecked::kSizeLimit;
  if (is("MaxScanSize")) return NotChecked::kScanSizeLimit;
  if (is("MaxRecursion")) return NotChecked::kDepthLimit;
  if (is("MaxFiles")) return NotChecked::kFilesLimit;
  if (is("MaxScanTime")) return NotChecked::kTimeLimit;
  return NotChecked::kOtherLimit;
}

std::string DescribeLimits(const EngineLimits& l, bool french) {
  auto size = [](std::uint64_t bytes) {
    if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GB";
    if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    // Not a round number (the engine's own cap): never more than it is.
    if (bytes >= (std::uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes) + " bytes";
  };
  if (french)
    return "fichier " + size(l.maxFileSize) + ", lus " + size(l.maxScanSize) + ", profondeur " +
           std::to_string(l.maxDepth) + ", " + std::to_string(l.maxFiles) + " fichiers, " +
           std::to_string(l.maxSeconds) + " s";
  return "file " + size(l.maxFileSize) + ", read " + size(l.maxScanSize) + ", depth " +
         std::to_string(l.maxDepth) + ", " + std::to_string(l.maxFiles) + " files, " +
         std::to_string(l.maxSeconds) + " s";
}

void SetScanHookForTest(std::function<void(int fd)> hook) {
  std::lock_guard<std::mutex> hold(g_hookLock);
  g_hook = std::move(hook);
}

std::unique_ptr<ContentScanner> LoadClamEngine(const EngineOptions& options, std::string& error) {
  auto engine = std::make_unique<ClamEngine>();
  if (!engine->Load(options, error)) return nullptr;
  return engine;
}

}  // namespace engine
