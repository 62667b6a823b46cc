#include "scanners/engine.h"

#include <clamav.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace scankit {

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
  }

  bool Load(const EngineOptions& options, std::string& error) {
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
    if (cl_error_t r = cl_engine_compile(engine_); r != CL_SUCCESS) {
      std::string why = TakeLastError();
      error = std::string("database: ") + (why.empty() ? cl_strerror(r) : why);
      return false;
    }
    options_.general = CL_SCAN_GENERAL_HEURISTICS;
    options_.parse = ~0u;
    if (!options.unpackExecutables) options_.parse &= ~static_cast<unsigned>(CL_SCAN_PARSE_PE);
    return true;
  }

  Verdict ScanFile(int fd, const std::string& hostPath) override {
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scan_options opts = options_;  // the engine may not write it, but keep callers apart
    cl_error_t r = Scan(fd, hostPath, &name, &scanned, &opts);
    return Judge(r, name);
  }

  bool ScansBytes() const override { return true; }

  Verdict ScanBytes(const void* data, std::size_t size, const std::string& hostPath) override {
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scan_options opts = options_;
    cl_error_t r = CL_EMEM;
    if (cl_fmap_t* map = cl_fmap_open_memory(data, size)) {
      r = cl_scanmap_callback(map, hostPath.c_str(), &name, &scanned, engine_, &opts, nullptr);
      cl_fmap_close(map);
    }
    return Judge(r, name);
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
  static Verdict Judge(cl_error_t r, const char* name) {
    switch (r) {
      case CL_CLEAN:
        return Verdict::Clean();
      case CL_VIRUS: {
        std::string v = name ? name : "unknown";
        // Our own databases are unsigned; the engine marks their names.
        static const std::string kMark = ".UNOFFICIAL";
        if (v.size() > kMark.size() && v.compare(v.size() - kMark.size(), kMark.size(), kMark) == 0)
          v.resize(v.size() - kMark.size());
        return Verdict::Found(v);
      }
      case CL_EMEM:
      case CL_ENULLARG:
      case CL_EARG:
      case CL_ETMPDIR:
        return Verdict::Failure(cl_strerror(r));
      default:
        return Verdict::Unreadable(cl_strerror(r));
    }
  }

 public:
  // Files read through a descriptor go through one lock inside the library
  // for every page, which stops the workers from scanning side by side; a
  // file mapped into memory is read without it. Large files keep the
  // descriptor path, whose page aging bounds the memory they take.
  cl_error_t Scan(int fd, const std::string& hostPath, const char** name, unsigned long* scanned,
                  cl_scan_options* opts) {
    constexpr off_t kMapLimit = 2 << 20;  // eight workers: at most 16 MiB mapped
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMapLimit) {
      const std::size_t len = static_cast<std::size_t>(st.st_size);
      void* at = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        madvise(at, len, MADV_SEQUENTIAL);
        cl_error_t r = CL_EMEM;
        if (cl_fmap_t* map = cl_fmap_open_memory(at, len)) {
          r = cl_scanmap_callback(map, hostPath.c_str(), name, scanned, engine_, opts, nullptr);
          cl_fmap_close(map);
        }
        munmap(at, len);
        return r;
      }
    }
    return cl_scandesc(fd, hostPath.c_str(), name, scanned, engine_, opts);
  }

  std::string EngineVersion() const override { return std::string("libclamav ") + cl_retver(); }
  std::string DatabaseVersion() const override { return described_; }
  unsigned long SignatureCount() const override { return sigs_; }

 private:
  cl_engine* engine_ = nullptr;
  cl_scan_options options_{};
  unsigned int sigs_ = 0;
  std::string described_;
  std::string databases_;  // fingerprints of the loaded database files
};

}  // namespace

std::unique_ptr<ContentScanner> LoadClamEngine(const EngineOptions& options, std::string& error) {
  auto engine = std::make_unique<ClamEngine>();
  if (!engine->Load(options, error)) return nullptr;
  return engine;
}

}  // namespace scankit
