// Protection of a secret bound to this machine rather than to one user, for
// the API key in config.json: a copied file cannot be opened elsewhere. It is
// protection against a copied file, not against the machine's own users.
//
// Linux form: "brenvik-protected:v1:" followed by the standard base64 text
// (RFC 4648, with padding) of a 24-byte random nonce and the XChaCha20-Poly1305
// ciphertext with its 16-byte tag. The key is BLAKE2b-256 of the machine's
// identity (/etc/machine-id, else /var/lib/dbus/machine-id, trimmed) keyed with
// a fixed application context; the prefix is the authenticated extra data. No
// clear API key begins with the prefix, so the two are told apart by it.
//
// Windows form: "brenvik-protected:dpapi:v1:" followed by the standard base64
// text of a DPAPI blob made in machine scope (CRYPTPROTECT_LOCAL_MACHINE).
//
// Both forms count as protected on both platforms, so that a file carried
// from one to the other never has its protected text taken for a clear key:
// the other platform's form simply does not open (like a file copied from
// another machine).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::platform {

inline constexpr std::string_view PROTECTED_SECRET_PREFIX = "brenvik-protected:v1:";
inline constexpr std::string_view DPAPI_PROTECTED_SECRET_PREFIX = "brenvik-protected:dpapi:v1:";

// This platform's protected form. Throws std::runtime_error when the machine
// has no identity to bind the secret to (Windows: DPAPI fails); the secret is
// then never written in clear.
std::string protect_secret(std::string_view clear);

// True when `text` is in protected form (whether or not it can be opened).
bool is_protected_secret(std::string_view text);

// The clear secret, or nothing when this machine cannot open it.
std::optional<std::string> unprotect_secret(std::string_view protected_text);

// For tests: the files read for the machine's identity, first readable
// non-empty one wins. An empty list restores the system's files. Windows has
// no such files (DPAPI holds the machine key): there it does nothing.
void set_machine_id_sources(std::vector<std::filesystem::path> sources);

}  // namespace brenvik::platform
