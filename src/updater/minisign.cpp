/*
 * Checks a package against a minisign key and signature, from their base64 texts to the Ed25519
 * checks. Both texts are decoded to files, split into lines and read into fixed-size structs, and
 * the first failure ends the work with its own error. The key ids are then compared, and two
 * signatures are verified with the same key: one over the package or its digest, and one that
 * binds the trusted comment to the first. Success needs both.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "updater/base64.h"

namespace vlq::updater {
namespace {

const char* const kBadEncoding = "Invalid encoding in minisign data";

// The views point into text, which must outlive them. A final newline adds no empty line, but
// blank lines in between are kept and shift the positions that the readers below rely on.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Demands the exact decoded size, because the callers then copy from fixed offsets without a
// further check.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(trim(line));
  if (bytes.index() != 0 || std::get<0>(bytes).size() != size) return std::nullopt;
  return std::get<0>(std::move(bytes));
}

struct PublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  bool prehashed = false;
  // Compared with the id in the public key before a signature is verified.
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  // The text after the prefix. The global signature covers these bytes, so changing them, even by
  // trimming, makes the verification fail.
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

Result<PublicKey> read_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return make_error(ErrorKind::SignatureCheck, kBadEncoding);
  // 2 + 8 + 32 = 42 bytes, which keeps the copies from offsets 2 and 10 inside the buffer.
  auto raw = decode_line(lines[1], 2 + 8 + crypto_sign_PUBLICKEYBYTES);
  if (!raw) return make_error(ErrorKind::SignatureCheck, kBadEncoding);
  if (raw->compare(0, 2, "Ed") != 0)
    return make_error(ErrorKind::SignatureCheck, "This signature algorithm is not supported by this implementation");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> read_signature(std::string_view file) {
  const auto lines = lines_of(file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Each part is found by its line number, so the order is fixed; lines after the fourth are
  // ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return make_error(ErrorKind::SignatureCheck, kBadEncoding);
  auto raw = decode_line(lines[1], 2 + 8 + crypto_sign_BYTES);
  auto global = decode_line(lines[3], crypto_sign_BYTES);
  if (!raw || !global) return make_error(ErrorKind::SignatureCheck, kBadEncoding);
  Signature sig;
  // The case of the second letter matters: it decides whether the package itself or its digest is
  // verified.
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return make_error(ErrorKind::SignatureCheck, "This signature algorithm is not supported by this implementation");
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, sig.signature.size(), sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), sig.global_signature.size(), sig.global_signature.begin());
  return sig;
}

}  // namespace

Status verify_update_signature(std::string_view bytes, const std::string& signature_text,
                               const std::string& pubkey_text) {
  // sodium_init answers 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return make_error(ErrorKind::SignatureCheck, "libsodium cannot be initialised");
  auto key_file = decode_base64_text(pubkey_text);
  if (!key_file) return key_file.error();
  auto key = read_public_key(key_file.value());
  if (!key) return key.error();
  auto sig_file = decode_base64_text(signature_text);
  if (!sig_file) return sig_file.error();
  auto sig = read_signature(sig_file.value());
  if (!sig) return sig.error();
  const PublicKey& pk = key.value();
  const Signature& s = sig.value();
  // Equal ids prove nothing by themselves; this test gives a wrong key its own message before the
  // signatures are checked.
  if (pk.key_id != s.key_id)
    return make_error(ErrorKind::SignatureCheck, "The signature was created with a different key than the one provided");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int verified = -1;
  if (s.prehashed) {
    // The maximum is 64 bytes, the BLAKE2b-512 size. The length is part of the hash, so a shorter
    // digest would not match the signed one.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(s.signature.data(), digest, sizeof digest, pk.key.data());
  } else {
    verified = crypto_sign_verify_detached(s.signature.data(), data, bytes.size(), pk.key.data());
  }
  // The message is the 64 raw signature bytes and then the comment, without algorithm, key id or
  // line prefix: a 20-byte comment gives 84 bytes.
  std::string global_message(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  global_message += s.trusted_comment;
  const int global_ok = crypto_sign_verify_detached(
      s.global_signature.data(), reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
      pk.key.data());
  // Both results must be 0; a changed trusted comment therefore fails even when the package itself
  // verifies.
  if (verified != 0 || global_ok != 0) return make_error(ErrorKind::SignatureCheck, "The signature verification failed");
  return Done{};
}

}  // namespace vlq::updater
