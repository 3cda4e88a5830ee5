/*
 * Helpers for the host tests that drive a CommandTable directly or over HTTP. call turns the
 * table's callback-style route into a blocking call by waiting on a promise, and callJson and
 * callBytes set the content-type before using it. QueuedDialogs records every request it is shown
 * and answers from its queue, treating an empty queue as a cancel. TempFolder gives each test a
 * uniquely named directory that is removed with everything in it on destruction.
 */
#pragma once
// Shared by the host's tests: calling commands through the table and waiting for the answer, a
// dialog that answers what the test queued, and a fresh folder per test.
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include "services.h"

namespace varnok::host::testing {

inline CommandAnswer call(const CommandTable& table, Command command) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  table.route(std::move(command), [promise](CommandAnswer a) { promise->set_value(std::move(a)); });
  return future.get();
}

inline CommandAnswer callJson(const CommandTable& table, std::string name, const Json& args) {
  return call(table, Command{std::move(name), args.dump(), {{"content-type", std::string(jsonType)}}});
}

inline CommandAnswer callBytes(const CommandTable& table, std::string name, std::string bytes,
                               CommandHeaders headers = {}) {
  headers["content-type"] = std::string(binaryType);
  return call(table, Command{std::move(name), std::move(bytes), std::move(headers)});
}

// As the page's client encodes header values: encodeURIComponent of the UTF-8 text.
inline std::string encodeUriComponent(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline CommandAnswer error(std::string text) { return CommandAnswer::error(std::move(text)); }

// Compared by status and body, which is all the page sees besides the type.
inline void expectAnswer(const CommandAnswer& got, const CommandAnswer& want) {
  EXPECT_EQ(got.status, want.status) << got.body;
  EXPECT_EQ(got.body, want.body);
  EXPECT_EQ(got.contentType, want.contentType);
}

class QueuedDialogs : public DialogBackend {
 public:
  std::deque<std::optional<std::string>> answers;
  std::vector<DialogRequest> shown;
  // Answers synchronously, inside show, before it returns.
  void show(const DialogRequest& request, std::function<void(std::optional<std::string>)> done) override {
    shown.push_back(request);
    std::optional<std::string> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    done(answer);
  }
};

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    // Two random_device draws joined into the name make a clash between concurrent test runs
    // unlikely.
    path_ = std::filesystem::temp_directory_path() / ("varnok-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  // Sorted, so the listing compares equal to a sorted vector whatever order the directory yields.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline void writeText(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes whose every position differs from its neighbours, so a misplaced chunk shows.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  // The seed goes through a multiplier first, then each step is a 32-bit linear congruential
  // update, and each byte is the top 8 bits of the state.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace varnok::host::testing
