/*
 * Tests for the command table's refusals and once-only answers, for how a Command reads its
 * arguments, and for the runtime pieces the handlers rely on. The task runtime is checked for
 * concurrency and draining, Guarded for poisoning, and HostServices for registering the granted
 * plug-in commands and the program's own commands.
 */
#include "router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "config.h"
#include "runtime/guarded.h"
#include "runtime/task_runtime.h"
#include "test_support.h"

namespace varnok::host {
namespace {

using testing::call;
using testing::callBytes;
using testing::callJson;
using testing::error;
using testing::expectAnswer;

// Registering ungranted plug-in commands does not make them reachable, names must match exactly,
// and `ran` staying zero shows no refused handler ran.
TEST(CommandTable, RefusesUnknownAndUngrantedNamesWithoutRunningThem) {
  CommandTable table;
  std::atomic<int> ran{0};
  // Ungranted plug-in commands stay unreachable even when something registers them.
  for (const char* name : {"plugin:fs|remove", "plugin:shell|open", "plugin:dialog|message"}) {
    table.add(name, [&](const Command&) {
      ++ran;
      return CommandAnswer::null();
    });
  }
  table.add("content_name", [](const Command&) { return CommandAnswer::null(); });
  for (const char* name : {"plugin:fs|remove", "plugin:shell|open", "plugin:dialog|message", "nothing", "",
                           "Content_Name", "content_name "}) {
    SCOPED_TRACE(name);
    expectAnswer(callJson(table, name, Json::object()), error(std::string("command ") + name + " not allowed"));
  }
  EXPECT_EQ(ran, 0);
  expectAnswer(callJson(table, "content_name", {{"uri", "content://x"}}), CommandAnswer::null());
}

// Each handler misbehaves in its own way, yet every call gets exactly one answer: a thrown
// exception becomes "failed", a lost Reply becomes "dropped", and a second answer is ignored.
TEST(CommandTable, AnswersEveryCommandExactlyOnceWhateverTheHandlerDoes) {
  TaskRuntime runtime(2);
  CommandTable table;
  table.add("throws", [](const Command&) -> CommandAnswer { throw std::runtime_error("boom"); });
  table.addAsync("throws_async", [](Command, Reply) { throw std::bad_alloc(); });
  table.addAsync("drops", [](Command, Reply) {});
  // The task's copy of the Reply is the last one, so the dropped answer comes from a pool thread
  // once the task is done.
  table.addAsync("drops_on_pool", [&](Command, Reply reply) { runtime.spawnBlocking([reply] {}); });
  table.addAsync("twice", [&](Command, Reply reply) {
    runtime.spawnBlocking([reply] {
      reply(CommandAnswer::json(1));
      reply(CommandAnswer::json(2));
    });
  });
  table.addAsync("echo_on_pool", [&](Command cmd, Reply reply) {
    // The body with a NUL and a 0xff byte comes back unchanged from a pool thread.
    runtime.spawnBlocking([cmd = std::move(cmd), reply] { reply(CommandAnswer::bytes(cmd.body)); });
  });
  // A name already taken by an async handler refuses a sync one as well.
  EXPECT_THROW(table.add("twice", [](const Command&) { return CommandAnswer::null(); }), std::logic_error);

  const struct {
    const char* name;
    CommandAnswer want;
  } cases[] = {
      {"throws", error("command throws failed")},
      {"throws_async", error("command throws_async failed")},
      {"drops", error("command drops was dropped")},
      {"drops_on_pool", error("command drops_on_pool was dropped")},
      {"twice", CommandAnswer::json(1)},
      {"echo_on_pool", CommandAnswer::bytes(std::string("\0\xff", 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectAnswer(callBytes(table, c.name, std::string("\0\xff", 2)), c.want);
  }
}

// Arguments come only from a body declared JSON, with or without parameters, that parses to an
// object; binary, text and untyped bodies, arrays and broken text all give null.
TEST(Command, ReadsJsonArgumentsOnlyFromJsonObjects) {
  const struct {
    const char* contentType;
    std::string body;
    bool binary;
    Json args;
  } cases[] = {
      {"application/json", R"({"path":"/a","rid":3})", false, {{"path", "/a"}, {"rid", 3}}},
      {"application/json; charset=utf-8", R"({"x":1})", false, {{"x", 1}}},
      {"application/octet-stream", R"({"x":1})", true, nullptr},
      {"application/json", "[1,2]", false, nullptr},
      {"application/json", "{broken", false, nullptr},
      {"", "", false, nullptr},
      {"text/plain", R"({"x":1})", false, nullptr},  // what a foreign page can send without asking
      {"", R"({"x":1})", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Command cmd{"x", c.body, {{"content-type", c.contentType}}};
    EXPECT_EQ(cmd.binary(), c.binary);
    EXPECT_EQ(cmd.args(), c.args);
  }
  // uintArg refuses negative and fractional numbers, and each helper refuses a value of another
  // type or a missing key.
  const Json args = {{"n", 7}, {"neg", -1}, {"f", 1.5}, {"s", "t"}, {"b", true}};
  EXPECT_EQ(uintArg(args, "n"), 7u);
  EXPECT_EQ(uintArg(args, "neg"), std::nullopt);
  EXPECT_EQ(uintArg(args, "f"), std::nullopt);
  EXPECT_EQ(stringArg(args, "n"), std::nullopt);
  EXPECT_EQ(stringArg(args, "s"), "t");
  EXPECT_EQ(boolArg(args, "b"), true);
  EXPECT_EQ(boolArg(args, "missing"), std::nullopt);
}

// The latch holds the first three tasks until all three have arrived, which needs three threads at
// once; the other 50 check that no task runs on the caller, and leaving the block must finish all
// 53.
TEST(TaskRuntime, RunsMoreTasksThanThreadsOffTheCallerAndFinishesThemBeforeGoingAway) {
  std::atomic<int> done{0};
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  {
    TaskRuntime runtime(3);
    std::latch started(3);
    // Three tasks that wait for each other prove three threads run at once.
    for (int i = 0; i < 3; ++i) {
      runtime.spawnBlocking([&] {
        started.arrive_and_wait();
        ++done;
      });
    }
    for (int i = 0; i < 50; ++i) {
      runtime.spawnBlocking([&] {
        if (std::this_thread::get_id() == caller) onCaller = true;
        ++done;
      });
    }
  }
  EXPECT_EQ(done, 53);
  EXPECT_FALSE(onCaller);
}

// After a holder throws, the value is poisoned: later calls return nullopt without running their
// function, so the half-written 99 is never seen.
TEST(Guarded, PoisonsWhenAHolderThrows) {
  Guarded<int> value(1);
  EXPECT_EQ(value.with([](int& v) { return ++v; }), 2);
  EXPECT_THROW(value.with([](int& v) -> int {
    v = 99;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(value.poisoned());
  bool ran = false;
  EXPECT_EQ(value.with([&](int& v) {
    ran = true;
    return v;
  }),
            std::nullopt);
  EXPECT_FALSE(ran);
}

// Every granted plug-in command and the project and content_name commands are registered, and
// content_name answers null for each of the three URI values tried.
TEST(HostServices, RegisterExactlyTheGrantedPluginsAndTheProgramCommandsTheyCanAnswer) {
  HostServices host(std::make_shared<testing::QueuedDialogs>(), nullptr);
  for (const auto name : config::grantedPluginCommands) EXPECT_TRUE(host.commands.has(name)) << name;
  for (const char* name : {"project_begin", "project_chunk", "project_finish", "content_name"}) {
    EXPECT_TRUE(host.commands.has(name)) << name;
  }
  for (const Json& uri : {Json("content://media/1"), Json("/home/a.wav"), Json(nullptr)}) {
    expectAnswer(callJson(host.commands, "content_name", {{"uri", uri}}), CommandAnswer::null());
  }
}

}  // namespace
}  // namespace varnok::host
