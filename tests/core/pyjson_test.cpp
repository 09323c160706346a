#include "core/pyjson.h"

#include <gtest/gtest.h>

#include "core/errors.h"

using core::pyjson::dumps;
using core::pyjson::loads;
using J = nlohmann::ordered_json;

TEST(PyJson, MembersInTheirOrderWithPythonSeparators) {
  J v = J::object();
  v["b"] = 1;
  v["a"] = J::array({true, nullptr, "x", 1.5, -3});
  v["c"] = J::object();
  EXPECT_EQ(dumps(v), R"({"b": 1, "a": [true, null, "x", 1.5, -3], "c": {}})");
}

TEST(PyJson, EscapesLikePython) {
  struct Case {
    std::string in;
    bool ascii;
    std::string out;
  } cases[] = {{"caf\u00e9", true, R"("caf\u00e9")"},
               {"caf\u00e9", false, "\"caf\u00e9\""},
               {"\u2190", true, R"("\u2190")"},
               {"\U0001F600", true, R"("\ud83d\ude00")"},
               {"a\"b\\c/d", true, R"("a\"b\\c/d")"},
               {"\n\r\t\b\f\x01\x7f", true, "\"\\n\\r\\t\\b\\f\\u0001\x7f\""}};
  for (const auto& c : cases) EXPECT_EQ(dumps(J(c.in), c.ascii), c.out) << c.in;
}

TEST(PyJson, StrayBytesAreRefused) {
  EXPECT_THROW(dumps(J(std::string("a\xff"))), core::errors::ValueError);
  EXPECT_EQ(core::pyjson::valid_utf8("a\xff"
                                     "b"),
            "a\uFFFD"
            "b");
}

TEST(PyJson, ReaderRefusesBomAndBadText) {
  EXPECT_TRUE(loads(R"([1, {"a": "\u00e9"}])").has_value());
  EXPECT_FALSE(loads("\xEF\xBB\xBF[]").has_value());
  EXPECT_FALSE(loads("[\"\xff\"]").has_value());
  EXPECT_FALSE(loads("<html>").has_value());
  EXPECT_FALSE(loads("").has_value());
}

TEST(PyJson, TruthIsPythons) {
  const std::pair<const char*, bool> cases[] = {
      {"null", false}, {"false", false}, {"true", true},   {"0", false},  {"-1", true},
      {"18446744073709551615", true},    {"0.0", false},   {"-0.0", false}, {"0.5", true},
      {R"("")", false},  {R"("0")", true}, {"[]", false},  {"[0]", true}, {"{}", false},
      {R"({"a": null})", true},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(core::pyjson::truthy(nlohmann::ordered_json::parse(text)), want) << text;
    EXPECT_EQ(core::pyjson::truthy(nlohmann::json::parse(text)), want) << text;
  }
}
