/*
 * Plays one table row against a live server, which must start first, because its port fills {port}
 * in the client's arguments and the expected texts, and must stop before its log and connection
 * count are compared.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "client_runner.h"
#include "server.h"

void play(const scenario &sc) {
  SCOPED_TRACE(sc.name);
  std::vector<std::string> server_args = {"-c", kChallenge};
  server_args.insert(server_args.end(), sc.server.begin(), sc.server.end());
  permit_server server(server_args);
  // A failed ASSERT_GT returns from play() at once, so no client runs without a server.
  ASSERT_GT(server.port(), 0) << "the scripted server did not start";
  const std::string port = std::to_string(server.port());
  client_run run;
  for (const auto &a : sc.client)
    run.args.push_back(replace_all(a, "{port}", port));
  run.typed = sc.typed;
  run.env = sc.env;
  client_result r = run_client(run);
  std::string wire = server.stop();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, sc.status);
  EXPECT_EQ(r.out, replace_all(sc.out, "{port}", port));
  EXPECT_EQ(r.err, replace_all(sc.err, "{port}", port));
  EXPECT_EQ(wire, sc.wire);
  if (sc.wire.empty()) {
    EXPECT_EQ(server.connections(), 0) << "nothing may connect";
  }
  check_never_shown(r, sc.password);
}

void PrintTo(const scenario &sc, std::ostream *os) { *os << sc.name; }

std::string test_name(const char *readable) {
  std::string name;
  for (const char *c = readable; *c; c++) {
    // A '_' is added only after a kept character, and a last one is removed, so "(a) + b!" becomes
    // "a_b".
    if (std::isalnum(static_cast<unsigned char>(*c)))
      name += *c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}
