// The stored check of a configuration password: a salted, slow digest that a stolen settings
// file does not give the password away from. Checks written by older versions (the MD5 of the
// password as 32 hexadecimal digits) are still accepted.
#pragma once

#include "platform/framework/FrameworkString.h"

// "PBKDF2-SHA256$<iterations>$<salt, hexadecimal>$<digest, hexadecimal>" with a new salt from the
// system's random generator; false when no random bytes could be had.
bool MakePasswordCheck(const char *password, CStringA &check);
// Whether the password fits the check; the comparison takes the same time wherever they differ.
bool VerifyPasswordCheck(const char *password, const CStringA &check);
