/*
 * Checks language selection, the raw-value and JSON round trip, and the environment parsing,
 * mostly through tables of cases run in a loop. The environment is a map passed in as the lookup
 * function, so the process's own variables play no part.
 */
#include "core/foundation/language.h"

#include <gtest/gtest.h>

#include <map>

namespace tarnu {
namespace {

TEST(Language, DetectLooksAtTheFirstEntryOnly) {
    struct Case {
        std::vector<std::string> preferred;
        Language expected;
    };
    // "en-VN" shows that the region does not count, and "v" is shorter than the prefix, so it
    // falls back to English.
    const std::vector<Case> cases = {
        {{"vi-VN", "en"}, Language::vi},
        {{"en-VN", "vi"}, Language::en},
        {{"VI"}, Language::vi},
        {{"vi"}, Language::vi},
        {{}, Language::en},
        {{""}, Language::en},
        {{"fr", "vi"}, Language::en},
        {{"v"}, Language::en},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferred.empty() ? "(empty)" : c.preferred.front());
        EXPECT_EQ(detectLanguage(c.preferred), c.expected);
    }
}

TEST(Language, RawValuesAndJson) {
    EXPECT_EQ(kAllLanguages[0], Language::en);
    EXPECT_EQ(kAllLanguages[1], Language::vi);
    for (Language l : kAllLanguages) {
        EXPECT_EQ(parseLanguage(toString(l)), l);
        const nlohmann::json j = l;
        EXPECT_EQ(j, toString(l));
        EXPECT_EQ(j.get<Language>(), l);
    }
    EXPECT_FALSE(parseLanguage("EN"));
    EXPECT_FALSE(parseLanguage("vi-VN"));
    // The two strings fail as unknown values, while 0 and null already fail the string type check;
    // both errors derive from nlohmann::json::exception.
    for (const char* bad : {R"("fr")", R"("VI")", "0", "null"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<Language>(), nlohmann::json::exception) << bad;
}

TEST(Language, PreferredLanguagesFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::vector<std::string> expected;
    };
    // A LANGUAGE of ":" splits into two empty entries, and both are dropped.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"LANG", "vi_VN.UTF-8"}}, {"vi-VN"}},
        {{{"LANGUAGE", "vi:en_US"}, {"LANG", "en_US.UTF-8"}}, {"vi", "en-US"}},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "vi_VN"}}, {"vi-VN"}},
        {{{"LC_ALL", "en_GB.UTF-8@euro"}, {"LANG", "vi_VN"}}, {"en-GB", "vi-VN"}},
        {{{"LANGUAGE", ":"}, {"LC_MESSAGES", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", ""}, {"LC_MESSAGES", "vi_VN.UTF-8"}}, {"vi-VN"}},
    };
    for (const auto& c : cases) {
        // The returned pointer refers to a string held in cases, so it outlives the call; an
        // absent name gives nullptr, as std::getenv does.
        const auto got = preferredLanguages([&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        std::string trace;
        for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace tarnu
