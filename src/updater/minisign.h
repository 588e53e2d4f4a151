#pragma once
// Minisign signature verification with libsodium. The key and the signature are each the base64
// text of a whole minisign file:
//   public key: a comment line, then base64 of "Ed" + key id (8 bytes) + Ed25519 key (32)
//   signature:  an untrusted-comment line; base64 of the algorithm (2 bytes: "Ed" signs the bytes,
//               "ED" their BLAKE2b-512 digest) + key id (8) + signature (64); the line
//               "trusted comment: <text>"; base64 of the global signature (64) over the
//               signature followed by the trusted comment's text.
#include <string>
#include <string_view>

#include "updater/errors.h"

namespace vlq::updater {

// Success, or Base64Decode / SignatureNotText for a text that does not decode, or
// SignatureCheck: "Invalid encoding in minisign data", "This signature algorithm is not
// supported by this implementation", "The signature was created with a different key than the
// one provided", "The signature verification failed".
Status verify_update_signature(std::string_view bytes, const std::string& signature_text,
                               const std::string& pubkey_text);

}  // namespace vlq::updater
