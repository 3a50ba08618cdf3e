// Filter expressions over named terms (message header fields, the body): words and quoted
// strings compared with like, contains, =, !=, <, >, <=, >=, joined by and, or and not, with
// parentheses. A shift-reduce evaluator without operator precedence: and and or group from the
// left, not takes the next single operand or group. Malformed text never fails; it evaluates to
// the truth of whatever stands at the bottom of the stack.
#pragma once

#include "lib/core/StringBuffer.h"
#include "lib/core/VorlaneObject.h"

#include <cstdint>

namespace vorlane {

class LogBase;

// Answers the value of a named term.
class ExpressionTermSource {
public:
    virtual ~ExpressionTermSource() = default;
    // Appends the term's value to out (nothing for an unknown term).
    virtual void getTermValue(const char *name, StringBuffer &out) = 0;
};

class ExpressionToken : public NonRefCountedObj {
public:
    enum Kind : int32_t {
        kFalse = 0,
        kTrue = 1,
        kNot = 3,
        kAnd = 4,
        kOr = 5,
        kLike = 6,
        kEquals = 7,
        kGreater = 8,
        kLess = 9,
        kLessOrEqual = 10,
        kGreaterOrEqual = 11,
        kNotEqual = 12,
        kString = 13,
        kTerm = 14,
        kOpen = 15,
        kClose = 16,
        kContains = 17,
    };
    explicit ExpressionToken(int32_t kind) : m_kind(kind) {}

    int32_t m_kind;
    StringBuffer m_text;
};

class _voExpression {
public:
    explicit _voExpression(const char *text);
    virtual ~_voExpression() = default;
    _voExpression(const _voExpression &) = delete;
    _voExpression &operator=(const _voExpression &) = delete;

    bool evaluate(ExpressionTermSource &source, LogBase &log);

private:
    StringBuffer m_text;
};

} // namespace vorlane
