// The answer to an HTTP Digest challenge (RFC 7616, with the RFC 2617 forms): MD5, MD5-sess,
// SHA-256 and SHA-256-sess, with or without the "auth" quality of protection.
#pragma once

namespace vorlane {

class LogBase;
class StringBuffer;

// challenge is the WWW-Authenticate or Proxy-Authenticate value, with or without its field
// name. False for an unsupported algorithm or qop, a challenge without a nonce, values that
// hold line breaks, or when no random bytes can be had; out is then empty.
bool calcDigestAuthHeader(const char *login, const char *password, const char *method, const char *uri,
                          const char *challenge, StringBuffer &out, LogBase &log);
// The same with a given client nonce (null: a fresh random one).
bool calcDigestAuthHeaderCnonce(const char *login, const char *password, const char *method, const char *uri,
                                const char *challenge, const char *cnonce, StringBuffer &out, LogBase &log);

} // namespace vorlane
