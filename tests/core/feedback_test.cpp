#include "core/feedback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "core/server.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
namespace fb = core::feedback;
using Json = nlohmann::ordered_json;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Feedback : ::testing::Test {
  testsupport::TempDir tmp{"feedback_test"};
  fs::path queue = tmp / "q" / "feedback.json";
  testsupport::ScopedLogCapture log{"core.feedback"};
  std::vector<Json> bodies;
  void SetUp() override {
    core::server::detail::set_holds_record(false);
    core::server::detail::set_machine_id([] { return std::string("machine-1"); });
  }
  void TearDown() override {
    core::server::detail::set_holds_record(std::nullopt);
    core::server::detail::set_machine_id({});
  }
  fb::Post replying(std::vector<std::string> replies) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(replies));
    auto n = std::make_shared<std::size_t>(0);
    return [this, shared, n](const std::string& route, const Json& body) {
      EXPECT_EQ(route, "/feedback");
      bodies.push_back(body);
      std::string r = (*shared)[std::min(*n, shared->size() - 1)];
      ++*n;
      return Json::parse(r);
    };
  }
};

}  // namespace

TEST(FeedbackTopic, TopicInFront) {
  EXPECT_EQ(fb::with_topic("", " text "), " text ");
  EXPECT_EQ(fb::with_topic("   ", "text"), "text");
  EXPECT_EQ(fb::with_topic("  Problem ", " it broke"), "[Problem]  it broke");
  EXPECT_EQ(fb::TOPICS[1], "Background removal with API (premium)");
}

TEST_F(Feedback, MessagesAreTrimmedCutAndKeptInOrder) {
  Json m = fb::add("  " + std::string(2500, 'x') + "  ", queue);
  EXPECT_EQ(m["text"].get<std::string>(), std::string(2000, 'x'));
  EXPECT_EQ(m["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(m["id"].get<std::string>()[12], '4');
  EXPECT_EQ(m["version"], "1.2.7");
  EXPECT_TRUE(m["written"].get<std::string>().ends_with("+00:00"));
  fb::add("   ", queue);
  fb::add("caf\u00e9", queue);
  Json items = fb::pending(queue);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]["text"], "");
  std::string text = read(queue);
  EXPECT_NE(text.find("\"caf\u00e9\""), std::string::npos);  // stored as the letter itself
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("[{\"id\": ", 0), 0u);
}

TEST_F(Feedback, NoRecordNoPostWaits) {
  EXPECT_EQ(fb::send("hello", {}, queue), "waiting");
  EXPECT_EQ(fb::pending(queue).size(), 1u);
  EXPECT_TRUE(bodies.empty());
}

TEST_F(Feedback, SentInOrderStoppingAtTheFirstRefusal) {
  fb::add("one", queue);
  fb::add("two", queue);
  fb::add("three", queue);
  EXPECT_FALSE(fb::flush(replying({R"({"ok": true})", R"({"ok": false})"}), queue));
  Json items = fb::pending(queue);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["text"], "two");
  EXPECT_EQ(bodies.size(), 2u);
  std::vector<std::string> keys;
  for (auto& [k, v] : bodies[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"machine", "id", "text", "version"}));
  EXPECT_TRUE(log->records("core.feedback").empty());
}

TEST_F(Feedback, WhatAcceptsAMessage) {
  struct Case {
    std::string reply;
    bool ok;
  } cases[] = {{R"({"ok": 1})", true},       {R"({"ok": "yes"})", true},
               {R"({"ok": false})", false},  {R"({"ok": null})", false},
               {R"({"ok": []})", false},     {R"({})", false},
               {R"([{"ok": true}])", false}, {R"("ok")", false}};
  for (const auto& c : cases) {
    fs::remove(queue);
    fb::add("m", queue);
    EXPECT_EQ(fb::flush(replying({c.reply}), queue), c.ok) << c.reply;
  }
}

TEST_F(Feedback, AStuckOlderMessageHoldsTheNewerBack) {
  fb::add("old", queue);
  auto refuse = replying({R"({"ok": false})"});
  EXPECT_EQ(fb::send("new", refuse, queue), "waiting");
  EXPECT_EQ(fb::send("newer", refuse, queue), "waiting");
  for (const auto& b : bodies) EXPECT_EQ(b["text"], "old");
  EXPECT_EQ(fb::send("last", replying({R"({"ok": true})"}), queue), "sent");
  EXPECT_TRUE(fb::pending(queue).empty());
}

TEST_F(Feedback, AFailedPostIsLoggedAndKept) {
  fb::add("m", queue);
  EXPECT_FALSE(
      fb::flush([](const std::string&,
                   const Json&) -> Json { throw core::errors::NetworkError("no connection"); },
                queue));
  EXPECT_EQ(log->errors("core.feedback"),
            std::vector<std::string>{"feedback could not be sent; it stays on the queue"});
  EXPECT_EQ(fb::pending(queue).size(), 1u);
}

TEST_F(Feedback, ABrokenQueueReadsEmptyAndIsReplaced) {
  fs::create_directories(queue.parent_path());
  std::ofstream(queue) << "{broken";
  EXPECT_TRUE(fb::pending(queue).empty());
  EXPECT_TRUE(fb::flush(replying({R"({"ok": true})"}), queue));
  fb::add("new", queue);
  EXPECT_EQ(fb::pending(queue).size(), 1u);
}

TEST_F(Feedback, AnUnwritableQueueFails) {
  fs::create_directories(queue.parent_path());
  testsupport::open_to_all(tmp.path());
  fs::permissions(queue.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(testsupport::run_unprivileged([&] {
    return fb::send("m", replying({R"({"ok": true})"}), queue) == "failed" && bodies.empty();
  }));
  fs::permissions(queue.parent_path(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(queue));
}

TEST_F(Feedback, AMessageAddedDuringAFlushStays) {
  fb::add("first", queue);
  std::atomic<bool> added{false};
  EXPECT_TRUE(fb::flush(
      [&](const std::string&, const Json&) {
        if (!added) {
          std::thread([&] { fb::add("during", queue); }).join();
          added = true;
        }
        return Json::parse(R"({"ok": true})");
      },
      queue));
  Json items = fb::pending(queue);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], "during");
}
