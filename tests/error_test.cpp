/*
 * Pins the exact text that exit_report makes of an Error and the way context() grows the chain of
 * causes. The layout rows compare whole reports, so a stray space or blank line fails them. Most
 * errors here are put together by with_causes, which keeps their contents known to the last
 * character.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

Error with_causes(std::string message, std::vector<std::string> causes) {
    Error e;  // built by hand: no stack trace, whatever the environment says
    e.message = std::move(message);
    e.causes = std::move(causes);
    return e;
}

TEST(ExitReport, Layout) {
    struct Case {
        Error error;
        std::string report;
    };
    Error traced = with_causes("boom", {});
    // The trailing space and the blank line at the end of the trace are dropped, and the report
    // ends in a single line break.
    traced.backtrace = "   0: frame\n   1: frame \n\n";
    const Case cases[] = {
        {with_causes("usage: x", {}), "Error: usage: x\n"},
        {with_causes("failed to read manifest: m.json", {"No such file or directory"}),
         "Error: failed to read manifest: m.json\n\nCaused by:\n    No such file or directory\n"},
        // A line break inside a lone cause continues four spaces in.
        {with_causes("outer", {"first line\nsecond line"}),
         "Error: outer\n\nCaused by:\n    first line\n    second line\n"},
        // Two or more causes are numbered; continuation lines line up under
        // the text.
        {with_causes("outer", {"middle", "inner\nmore"}),
         "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n       more\n"},
        {traced, "Error: boom\n\nStack backtrace:\n   0: frame\n   1: frame\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_report(c.error), c.report) << c.error.message;

    // Eleven causes take the numbers 0 to 10. Numbers are right-aligned, so 9 has four spaces
    // before it and 10 has three, which keeps the texts in one column.
    std::vector<std::string> eleven(11, "c");
    const std::string report = exit_report(with_causes("m", eleven));
    EXPECT_NE(report.find("\n    9: c\n   10: c\n"), std::string::npos) << report;
}

TEST(ErrorChain, ContextPutsTheOldMessageFirstAndKeepsTheKind) {
    Error inner = with_causes("missing field `x` at line 1 column 2", {});
    // Each call moves the current message to the front of the causes, so they read from the
    // outermost inwards.
    Error outer = inner.context("invalid manifest JSON").context("outermost");
    EXPECT_EQ(outer.message, "outermost");
    EXPECT_EQ(outer.causes,
              (std::vector<std::string>{"invalid manifest JSON", "missing field `x` at line 1 column 2"}));
    EXPECT_EQ(outer.joined(), "outermost: invalid manifest JSON: missing field `x` at line 1 column 2");

    Error idle = publisher_idle_error().context("while following");
    EXPECT_EQ(idle.kind, ErrorKind::PublisherIdle);
    EXPECT_EQ(publisher_idle_error().message, "timed out waiting for previews");
}

}  // namespace
}  // namespace kestrine
