/*
 * Evaluates a filter expression by turning its text into tokens and shifting them one by one onto
 * a stack, reducing the top after each shift until no rule fits. Tokens are heap objects: tokenize
 * fills a list that does not own them, evaluate hands each to an owning stack, and a reduction
 * deletes the tokens it consumes and turns the survivor into a kTrue or kFalse result in place.
 * Term values are asked of the caller's ExpressionTermSource each time a term is compared or
 * tested, so one term can be looked up more than once.
 */
#include "lib/core/SearchExpression.h"

#include "lib/core/ExtPtrArray.h"
#include "lib/core/MemUtils.h"

#include <cstring>
#include <new>

namespace vorlane {

namespace {

using Token = ExpressionToken;

bool isOperand(const Token *t) { return t->m_kind == Token::kString || t->m_kind == Token::kTerm; }
bool isBoolean(const Token *t) { return t->m_kind == Token::kFalse || t->m_kind == Token::kTrue; }
bool isComparison(const Token *t) { return (t->m_kind >= Token::kLike && t->m_kind <= Token::kNotEqual) || t->m_kind == Token::kContains; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keywords in the order they are tried, wherever a token starts.
const struct {
    const char *word;
    int32_t kind;
} kKeywords[] = {
    {"like", Token::kLike}, {"contains", Token::kContains}, {"not", Token::kNot}, {"or", Token::kOr},
    {"||", Token::kOr},     {"and", Token::kAnd},           {"&&", Token::kAnd}, {"<=", Token::kLessOrEqual},
    {">=", Token::kGreaterOrEqual}, {"!=", Token::kNotEqual}, {"!", Token::kNot}, {"<>", Token::kNotEqual},
    {"=", Token::kEquals},  {">", Token::kGreater},         {"<", Token::kLess},
};

// Reads the tokens into the array; stops when a token cannot be made.
void tokenize(const char *p, ExtPtrArray &tokens)
{
    while (*p != '\0') {
        if (isBlank(*p)) {
            ++p;
            continue;
        }
        Token *token = nullptr;
        if (*p == '(' || *p == ')') {
            token = new (std::nothrow) Token(*p == '(' ? Token::kOpen : Token::kClose);
            ++p;
        } else {
            for (const auto &k : kKeywords) {
                size_t n = std::strlen(k.word);
                // Keywords match without regard to case and without a word boundary, so "order" is
                // read as the keyword "or" followed by the term "der"; the table order also makes
                // "<=", ">=" and "!=" win over "<", ">" and "!".
                if (strnicmpSafe(p, k.word, n) == 0) {
                    token = new (std::nothrow) Token(k.kind);
                    p += n;
                    break;
                }
            }
            if (token == nullptr && *p == '"') {
                token = new (std::nothrow) Token(Token::kString);
                ++p;
                while (token != nullptr && *p != '\0' && *p != '"') {
                    // A backslash takes the next character literally, so \" puts a quote into the
                    // string; a missing closing quote ends the string at the end of the text.
                    if (*p == '\\' && p[1] != '\0')
                        ++p;
                    token->m_text.appendChar(*p++);
                }
                if (*p == '"')
                    ++p;
            } else if (token == nullptr) {
                token = new (std::nothrow) Token(Token::kTerm);
                while (token != nullptr && *p != '\0' && !isBlank(*p) && *p != '(' && *p != ')') {
                    if (*p == '\\') {
                        ++p;
                        // A backslash before a blank, a parenthesis or the end stops the word and
                        // is dropped; the character after it is then read as the start of the next
                        // token.
                        if (*p == '\0' || isBlank(*p) || *p == '(' || *p == ')')
                            break;
                    }
                    token->m_text.appendChar(*p++);
                }
            }
        }
        // A failed allocation or append ends tokenizing, so evaluation runs on the tokens read so
        // far.
        if (token == nullptr || !tokens.appendObject(token)) {
            delete token;
            return;
        }
    }
}

void valueText(Token *t, ExpressionTermSource &source, StringBuffer &out)
{
    out.clear();
    if (t->m_kind == Token::kTrue)
        out.append("1");
    else if (t->m_kind == Token::kString)
        out.setFromSb(t->m_text);
    else if (t->m_kind == Token::kTerm)
        source.getTermValue(t->m_text.getString(), out);
    else
        out.append("0");
}

bool truth(Token *t, ExpressionTermSource &source)
{
    if (t->m_kind == Token::kTrue)
        return true;
    if (t->m_kind != Token::kTerm)
        return false;
    StringBuffer value;
    source.getTermValue(t->m_text.getString(), value);
    if (value.isEmpty())
        return false;
    const char *s = value.getString();
    // A term is true when its value is non-empty and either does not start with a digit after an
    // optional sign or parses to a nonzero number: "abc" and "-x" are true, "0", "-0" and "" are
    // false.
    const char *digits = (*s == '-' || *s == '+') ? s + 1 : s;
    if (*digits < '0' || *digits > '9')
        return true;
    return value.intValue() != 0;
}

bool compare(Token *left, Token *op, Token *right, ExpressionTermSource &source)
{
    StringBuffer l;
    StringBuffer r;
    valueText(left, source, l);
    valueText(right, source, r);
    switch (op->m_kind) {
    case Token::kLike:
        // A right side written as a term is never used as a pattern; only a quoted string holding
        // * or ? is matched with wildcards, otherwise like is a case-insensitive equality.
        if (right->m_kind != Token::kTerm && r.containsAnyChar("*?"))
            return wildcardMatch(l.getString(), r.getString(), false);
        return l.equalsIgnoreCase(r.getString());
    case Token::kContains:
        return l.containsSubstringIgnoreCase(r.getString());
    case Token::kEquals:
        return l.equalsIgnoreCase(r.getString());
    case Token::kNotEqual:
        return !l.equalsIgnoreCase(r.getString());
    case Token::kGreater:
        return l.compareIgnoreCase(r.getString()) > 0;
    case Token::kLess:
        return l.compareIgnoreCase(r.getString()) < 0;
    case Token::kGreaterOrEqual:
        return l.compareIgnoreCase(r.getString()) >= 0;
    default:
        // Only kLessOrEqual reaches the default, since isComparison admits no other kind.
        return l.compareIgnoreCase(r.getString()) <= 0;
    }
}

Token *at(ExtPtrArray &stack, int32_t fromTop) { return static_cast<Token *>(stack.elementAt(stack.getSize() - 1 - fromTop)); }

// Replaces the top n tokens by a boolean.
void reduceTo(ExtPtrArray &stack, int32_t n, bool value)
{
    // Pops n - 1 tokens and reuses the lowest of the n as the result, so for "a = b" the token a
    // becomes the boolean and the stack shrinks by two.
    for (int32_t i = 0; i < n - 1; ++i)
        VorlaneObject::deleteObject(stack.pop());
    Token *t = at(stack, 0);
    t->m_kind = value ? Token::kTrue : Token::kFalse;
    t->m_text.clear();
}

// Applies the first reduction that fits the top of the stack; false when none does (or when a
// ") (" pair was dropped, which ends reduction).
bool reduceOnce(ExtPtrArray &stack, ExpressionTermSource &source)
{
    int32_t n = stack.getSize();
    if (n >= 3) {
        Token *a = at(stack, 2);
        Token *b = at(stack, 1);
        Token *c = at(stack, 0);
        // A single operand or result in parentheses is unwrapped: the close and open tokens are
        // deleted and the inner token is pushed back.
        if (a->m_kind == Token::kOpen && c->m_kind == Token::kClose && (isOperand(b) || isBoolean(b))) {
            VorlaneObject::deleteObject(stack.pop());
            Token *x = static_cast<Token *>(stack.pop());
            VorlaneObject::deleteObject(stack.pop());
            stack.appendObject(x);
            return true;
        }
        // Both sides must already be booleans; bare terms reach this rule only after a comparison
        // or not has reduced them.
        if (isBoolean(a) && isBoolean(c) && (b->m_kind == Token::kAnd || b->m_kind == Token::kOr)) {
            bool value = b->m_kind == Token::kAnd ? (truth(a, source) && truth(c, source))
                                                  : (truth(a, source) || truth(c, source));
            reduceTo(stack, 3, value);
            return true;
        }
        if (isOperand(a) && isOperand(c) && isComparison(b)) {
            reduceTo(stack, 3, compare(a, b, c, source));
            return true;
        }
    }
    if (n >= 2) {
        Token *a = at(stack, 1);
        Token *b = at(stack, 0);
        if (a->m_kind == Token::kNot && (isOperand(b) || isBoolean(b))) {
            reduceTo(stack, 2, !truth(b, source));
            return true;
        }
        // A ")" directly followed by "(" is dropped as a pair, and reduction stops for this shift.
        if (a->m_kind == Token::kClose && b->m_kind == Token::kOpen) {
            VorlaneObject::deleteObject(stack.pop());
            VorlaneObject::deleteObject(stack.pop());
            return false;
        }
    }
    return false;
}

} // namespace

_voExpression::_voExpression(const char *text) : m_text(text != nullptr ? text : "") {}

bool _voExpression::evaluate(ExpressionTermSource &source, LogBase & /*log*/)
{
    StringBuffer text;
    text.setFromSb(m_text);
    // Parentheses are balanced by counting: "(a = b" gets a ")" appended and "a = b)" a "("
    // prepended; the counts include parentheses inside quotes.
    int32_t opens = static_cast<int32_t>(text.countChar('('));
    int32_t closes = static_cast<int32_t>(text.countChar(')'));
    for (; closes < opens; ++closes)
        text.appendChar(')');
    for (; opens < closes; ++opens)
        text.prepend("(");

    // Every token moves from the reading list to the stack, which owns it from then on.
    ExtPtrArray tokens;
    tokenize(text.getString(), tokens);
    ExtPtrArray stack;
    stack.setOwnsObjects(true);
    for (int32_t i = 0; i < tokens.getSize(); ++i) {
        VorlaneObject *token = tokens.elementAt(i);
        if (!stack.appendObject(token)) {
            VorlaneObject::deleteObject(token);
            continue;
        }
        // Reducing fully before the next shift is what makes and and or group from the left.
        while (reduceOnce(stack, source)) {
        }
    }
    // The stack now owns or has deleted every token, so the list only forgets its pointers.
    tokens.removeAllNoDelete();
    if (stack.getSize() == 0)
        return false;
    // Only the bottom token decides the result; for a fully reduced expression it is the single
    // boolean left.
    return truth(static_cast<Token *>(stack.elementAt(0)), source);
}

} // namespace vorlane
