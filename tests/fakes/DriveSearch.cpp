#include "fakes/DriveSearch.h"

#include "CloudRecords/DriveFile.h"
#include "Platform/TextFold.h"
#include "Platform/UnicodeText.h"

#include <algorithm>
#include <cctype>

namespace tarvel::testing {

struct DriveSearch::Node {
    enum class Kind { all, any, negate, inParents, inOwners, compare, has };
    Kind kind = Kind::all;
    std::vector<Node> children;
    std::string field;  // compare: the field; has: "appProperties" or "properties"
    std::string op;     // compare: = != < <= > >= contains
    std::string value;  // the literal (for booleans "true"/"false"); has: the value
    std::string key;    // has: the property key
};

namespace {

using Node = DriveSearch::Node;

struct Token {
    enum class Kind { string, word, op, open, close, braceOpen, braceClose, end };
    Kind kind = Kind::end;
    std::string text;
};

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
        } else if (c == '\'') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == '\\' && i + 1 < s.size()) {
                    text += s[i + 1];
                    i += 2;
                } else if (s[i] == '\'') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    text += s[i++];
                }
            }
            if (!closed) throw DriveSearch::Invalid("unterminated string");
            tokens.push_back({Token::Kind::string, std::move(text)});
        } else if (c == '(' || c == ')' || c == '{' || c == '}') {
            Token::Kind kind = c == '(' ? Token::Kind::open
                               : c == ')' ? Token::Kind::close
                               : c == '{' ? Token::Kind::braceOpen
                                          : Token::Kind::braceClose;
            tokens.push_back({kind, std::string(1, c)});
            ++i;
        } else if (c == '=' || c == '!' || c == '<' || c == '>') {
            std::string op(1, c);
            if (i + 1 < s.size() && s[i + 1] == '=') op += '=';
            if (op == "!") throw DriveSearch::Invalid("unknown operator !");
            tokens.push_back({Token::Kind::op, op});
            i += op.size();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            tokens.push_back({Token::Kind::word, std::string(s.substr(start, i - start))});
        } else {
            throw DriveSearch::Invalid(std::string("unexpected character ") + c);
        }
    }
    tokens.push_back({Token::Kind::end, ""});
    return tokens;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Node parseAll() {
        Node node = parseOr();
        if (peek().kind != Token::Kind::end) throw DriveSearch::Invalid("unexpected " + peek().text);
        return node;
    }

private:
    const Token& peek() const { return tokens_[pos_]; }
    Token next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
    bool isWord(const char* word) const { return peek().kind == Token::Kind::word && lowercased(peek().text) == word; }
    void expect(Token::Kind kind, const char* what) {
        if (peek().kind != kind) throw DriveSearch::Invalid(std::string("expected ") + what);
        next();
    }
    void expectWord(const char* word) {
        if (!isWord(word)) throw DriveSearch::Invalid(std::string("expected ") + word);
        next();
    }
    std::string expectString() {
        if (peek().kind != Token::Kind::string) throw DriveSearch::Invalid("expected a quoted text");
        return next().text;
    }

    Node parseOr() { return parseJoined("or", Node::Kind::any, &Parser::parseAnd); }
    Node parseAnd() { return parseJoined("and", Node::Kind::all, &Parser::parseUnary); }

    // operand (word operand)*: one node of `kind` when the word joins two or more.
    Node parseJoined(const char* word, Node::Kind kind, Node (Parser::*operand)()) {
        Node first = (this->*operand)();
        if (!isWord(word)) return first;
        Node joined{kind};
        joined.children.push_back(std::move(first));
        while (isWord(word)) {
            next();
            joined.children.push_back((this->*operand)());
        }
        return joined;
    }

    Node parseUnary() {
        if (isWord("not")) {
            next();
            Node negate{Node::Kind::negate};
            negate.children.push_back(parseUnary());
            return negate;
        }
        if (peek().kind == Token::Kind::open) {
            next();
            Node inner = parseOr();
            expect(Token::Kind::close, ")");
            return inner;
        }
        return parseTerm();
    }

    Node parseTerm() {
        if (peek().kind == Token::Kind::string) {
            std::string value = next().text;
            expectWord("in");
            if (peek().kind != Token::Kind::word) throw DriveSearch::Invalid("expected a collection");
            std::string collection = next().text;
            Node node;
            node.value = value;
            if (collection == "parents") {
                node.kind = Node::Kind::inParents;
            } else if (collection == "owners") {
                node.kind = Node::Kind::inOwners;
            } else {
                throw DriveSearch::Invalid("unknown collection " + collection);
            }
            return node;
        }
        if (peek().kind != Token::Kind::word) throw DriveSearch::Invalid("expected a term");
        std::string field = next().text;
        if (field == "appProperties" || field == "properties") {
            expectWord("has");
            expect(Token::Kind::braceOpen, "{");
            expectWord("key");
            if (peek().kind != Token::Kind::op || peek().text != "=") throw DriveSearch::Invalid("expected =");
            next();
            Node node{Node::Kind::has};
            node.field = field;
            node.key = expectString();
            expectWord("and");
            expectWord("value");
            if (peek().kind != Token::Kind::op || peek().text != "=") throw DriveSearch::Invalid("expected =");
            next();
            node.value = expectString();
            expect(Token::Kind::braceClose, "}");
            return node;
        }
        Node node{Node::Kind::compare};
        node.field = field;
        if (isWord("contains")) {
            next();
            node.op = "contains";
        } else if (peek().kind == Token::Kind::op) {
            node.op = next().text;
        } else {
            throw DriveSearch::Invalid("expected an operator after " + field);
        }
        bool text = peek().kind == Token::Kind::string;
        if (!text && !(isWord("true") || isWord("false"))) throw DriveSearch::Invalid("expected a value");
        node.value = text ? next().text : lowercased(next().text);

        const bool equality = node.op == "=" || node.op == "!=";
        if (field == "name" || field == "mimeType") {
            if (!text || !(equality || node.op == "contains")) throw DriveSearch::Invalid("invalid term on " + field);
        } else if (field == "trashed" || field == "starred") {
            if (text || !equality) throw DriveSearch::Invalid("invalid term on " + field);
        } else if (field == "createdTime" || field == "modifiedTime") {
            if (!text || node.op == "contains" || !DriveFile::parseDate(node.value))
                throw DriveSearch::Invalid("invalid term on " + field);
        } else {
            throw DriveSearch::Invalid("unknown field " + field);
        }
        return node;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

// "contains" on a name matches a prefix of the name or of one of its words.
bool nameContains(const std::string& name, const std::string& part) {
    std::string n = foldName(name), p = foldName(part);
    for (size_t i = 0; i < n.size(); ++i)
        if ((i == 0 || !std::isalnum(static_cast<unsigned char>(n[i - 1]))) && n.compare(i, p.size(), p) == 0) return true;
    return false;
}

template <typename T>
bool compareWith(const std::string& op, const T& a, const T& b) {
    if (op == "=") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    return a >= b;
}

bool evaluate(const Node& node, const DriveSearch::Subject& s) {
    switch (node.kind) {
        case Node::Kind::all:
            return std::all_of(node.children.begin(), node.children.end(), [&](const Node& n) { return evaluate(n, s); });
        case Node::Kind::any:
            return std::any_of(node.children.begin(), node.children.end(), [&](const Node& n) { return evaluate(n, s); });
        case Node::Kind::negate:
            return !evaluate(node.children.front(), s);
        case Node::Kind::inParents:
            return std::find(s.parents.begin(), s.parents.end(), node.value) != s.parents.end();
        case Node::Kind::inOwners:
            return node.value == "me" ? s.ownedByMe : node.value == s.ownerEmail;
        case Node::Kind::has: {
            if (node.field != "appProperties") return false;  // public properties are never set here
            auto it = s.appProperties.find(node.key);
            return it != s.appProperties.end() && it->second == node.value;
        }
        case Node::Kind::compare:
            break;
    }
    if (node.field == "name") {
        if (node.op == "contains") return nameContains(s.name, node.value);
        return compareWith(node.op, s.name, node.value);
    }
    if (node.field == "mimeType") {
        if (node.op == "contains") return s.mimeType.find(node.value) != std::string::npos;
        return compareWith(node.op, s.mimeType, node.value);
    }
    if (node.field == "trashed") return compareWith(node.op, s.trashed, node.value == "true");
    if (node.field == "starred") return compareWith(node.op, false, node.value == "true");
    SystemTime when = node.field == "createdTime" ? s.createdTime : s.modifiedTime;
    return compareWith(node.op, when, *DriveFile::parseDate(node.value));
}

}  // namespace

DriveSearch DriveSearch::parse(std::string_view text) {
    DriveSearch search;
    search.root_ = std::make_shared<const Node>(Parser(tokenize(text)).parseAll());
    return search;
}

bool DriveSearch::matches(const Subject& subject) const { return evaluate(*root_, subject); }

}  // namespace tarvel::testing
