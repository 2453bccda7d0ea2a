// The scripted server accepts this account unless it is told otherwise,
// and the tests log in as it, with this challenge from the server. The
// server builds without the rest of the harness, so the account lives in
// a header of its own.
#ifndef TRELLMOX_TESTS_ACCOUNT_H
#define TRELLMOX_TESTS_ACCOUNT_H

#include <string>

inline const std::string kUser = "alice";
inline const std::string kPassword = "sesame";
inline const std::string kChallenge = "c0ffee";

#endif
