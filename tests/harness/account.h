// The test account: the scripted server's own unless told otherwise, and
// the one the tests log in as, with the challenge they have the server
// send. The server builds without the harness, so it lives here alone.
#ifndef TRELLMOX_TESTS_ACCOUNT_H
#define TRELLMOX_TESTS_ACCOUNT_H

#include <string>

inline const std::string kUser = "alice";
inline const std::string kPassword = "sesame";
inline const std::string kChallenge = "c0ffee";

#endif
