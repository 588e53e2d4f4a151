/*
 * Gives the updater's tests temporary folders, whole-file reads and writes, shell commands and
 * real minisign signatures. Signer builds on the rest: it runs the minisign tool on files in a
 * TempDir, reads back what the tool wrote and returns it as base64, the form the verification code
 * takes. Set-up steps that cannot go on, such as a failed mkdtemp or minisign run, throw and so
 * fail the test.
 */
#pragma once
// Helpers of the updater's tests: temporary folders, running tools, files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vlq::updater::test {

// A fresh folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable string and leaves the real
    // path in it.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vlq-updater-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Runs a shell command line; true when it exits 0.
inline bool run(const std::string& command) {
  // The redirections keep tools from waiting for input and from cluttering the test output. system
  // returns -1 when no child could be started, which is not a wait status.
  const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // char may be signed, so each byte goes through unsigned char. A byte such as FF would
    // otherwise spread its sign bits over the whole group.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes leave 16 bits, filled with zeros to three symbols: FF FE gives 63, 63 and 56,
    // written //4=.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A minisign key pair made by the minisign tool, and signatures made with it.
class Signer {
 public:
  explicit Signer(const TempDir& dir, const std::string& name = "key") : dir_(dir), name_(name) {
    // -W makes a key without a password, so neither this call nor the later signing has to ask for
    // one.
    if (!run("minisign -G -W -p '" + dir / (name + ".pub") + "' -s '" + dir / (name + ".key") + "'"))
      throw std::runtime_error("minisign -G failed");
  }
  // base64 of the public-key file
  std::string pubkey() const { return base64(read_file(dir_ / (name_ + ".pub"))); }
  // base64 of the signature file of `bytes` (prehashed by default, the legacy form with `legacy`)
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& trusted = "file:pkg") const {
    const std::string file = dir_ / (name_ + "-payload");
    write_file(file, bytes);
    // Removes the signature of an earlier call, since the payload name is reused and the file read
    // below must belong to these bytes.
    std::remove((file + ".minisig").c_str());
    if (!run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + dir_ / (name_ + ".key") + "' -m '" + file +
             "' -t '" + trusted + "'"))
      throw std::runtime_error("minisign -S failed");
    return base64(read_file(file + ".minisig"));
  }
  std::string secret_key_path() const { return dir_ / (name_ + ".key"); }

 private:
  // Only a reference is kept, so the folder must outlive the signer.
  const TempDir& dir_;
  std::string name_;
};

}  // namespace vlq::updater::test
