// The tablet's shell language: quoting, lists, redirections and globs.

#include "sim/SimInternal.h"

namespace sim {

// Turns a command line into commands made of words, redirections and the operator that follows
// them, and matches glob words against names. Each character of a word carries a flag in Quoted at
// the same index, and that flag links the two halves: the parser sets it for quoted or escaped
// characters, and the matcher treats a flagged *, ? or [ as plain text. HasGlob tells whether a
// word has an unflagged wildcard, even an unclosed [, and GlobMatch tests one name against a range
// of such a word.
bool TShellWord::HasGlob() const {
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text.at(i);
        if (!Quoted[size_t(i)] && (c == u'*' || c == u'?' || c == u'['))
            return true;
    }
    return false;
}

// Returns false just for an unclosed quote. Commands completed before that quote are still in the
// list then, so a caller must check the result before using it.
bool ParseShellLine(const QString &line, std::vector<TShellCommand> *commands) {
    commands->clear();
    TShellCommand command;
    TShellWord word;
    bool inWord = false;
    bool redirectPending = false; // the next word is the target of Redirects.back()
    // Text and Quoted grow together here; the matcher indexes both with the same position.
    const auto append = [&](QChar c, bool quoted) {
        word.Text.append(c);
        word.Quoted.push_back(quoted);
        inWord = true;
    };
    // A finished word goes to the waiting redirection if there is one, else to the command's
    // words. Without a word in progress this does nothing, so runs of blanks add no empty words.
    const auto endWord = [&] {
        if (inWord) {
            if (redirectPending)
                command.Redirects.back().Target = std::move(word);
            else
                command.Words.push_back(std::move(word));
            redirectPending = false;
        }
        word = TShellWord();
        inWord = false;
    };
    // Next holds the operator after the command: "a && b" gives a with "&&" and b with an empty
    // Next. Without words nothing is added, so blank lines and a doubled ";" leave no trace.
    const auto endCommand = [&](const QString &op) {
        endWord();
        if (!command.Words.empty()) {
            command.Next = op;
            commands->push_back(std::move(command));
        }
        command = TShellCommand();
    };

    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line.at(i);
        const QChar next = i + 1 < n ? line.at(i + 1) : QChar();
        if (c == u' ' || c == u'\t') {
            endWord();
        } else if (c == u'\n' || c == u'\r' || c == u';') {
            endCommand(QStringLiteral(";"));
        } else if (c == u'&' && next == u'&') {
            endCommand(QStringLiteral("&&"));
            ++i;
        } else if (c == u'|' && next == u'|') {
            endCommand(QStringLiteral("||"));
            ++i;
        } else if (c == u'<' || c == u'>') {
            TShellRedirect redirect;
            redirect.Fd = c == u'<' ? 0 : 1;
            // An unquoted number directly before the sign is the descriptor, not an argument: "ls
            // 2>err" redirects 2, while "ls a2>err" and "ls 2 >err" keep the word and redirect 1.
            bool digits = inWord && !word.Text.isEmpty();
            for (qsizetype k = 0; digits && k < word.Text.size(); ++k)
                digits = word.Text.at(k).isDigit() && !word.Quoted[size_t(k)];
            if (digits) {
                redirect.Fd = word.Text.toInt();
                word = TShellWord();
                inWord = false;
            } else {
                endWord();
            }
            redirect.Op = QString(c);
            if (c == u'>' && next == u'>') {
                redirect.Op = QStringLiteral(">>");
                ++i;
            } else if (next == u'&') {
                redirect.Op += u'&';
                ++i;
            }
            command.Redirects.push_back(redirect);
            redirectPending = true;
        } else if (c == u'#' && !inWord) {
            // Stops in front of the newline, so that the main loop still sees it and ends the
            // command.
            while (i + 1 < n && line.at(i + 1) != u'\n')
                ++i;
        } else if (c == u'\'') {
            const qsizetype close = line.indexOf(u'\'', i + 1);
            if (close < 0)
                return false;
            // Set even if nothing stands between the quotes, so that '' yields an empty argument.
            inWord = true;
            for (qsizetype k = i + 1; k < close; ++k)
                append(line.at(k), true);
            i = close;
        } else if (c == u'"') {
            inWord = true;
            qsizetype k = i + 1;
            for (; k < n && line.at(k) != u'"'; ++k) {
                const QChar d = line.at(k);
                if (d == u'\\' && k + 1 < n) {
                    const QChar e = line.at(k + 1);
                    // Within double quotes a backslash escapes just these four. Before another
                    // character it stays, so "\n" remains two characters.
                    if (e == u'$' || e == u'`' || e == u'"' || e == u'\\') {
                        append(e, true);
                        ++k;
                        continue;
                    }
                    if (e == u'\n') {
                        ++k;
                        continue;
                    }
                }
                append(d, true);
            }
            if (k >= n)
                return false;
            i = k;
        } else if (c == u'\\') {
            if (i + 1 < n) {
                // An escaped newline joins two lines: both characters vanish and the word
                // continues.
                if (next != u'\n')
                    append(next, true);
                ++i;
            } else {
                append(c, false);
            }
        } else {
            append(c, false);
        }
    }
    endCommand(QString());
    return true;
}

namespace {

// Matches the pattern range from pi up to pe against all of s from si on; leftover characters on
// either side mean no match.
bool MatchAt(const TShellWord &p, qsizetype pi, qsizetype pe, const QString &s, qsizetype si) {
    while (pi < pe) {
        const QChar c = p.Text.at(pi);
        const bool quoted = p.Quoted[size_t(pi)];
        if (!quoted && c == u'*') {
            while (pi < pe && !p.Quoted[size_t(pi)] && p.Text.at(pi) == u'*')
                ++pi;
            if (pi == pe)
                return true;
            // Tries each possible length for the star. For "*.png" and "a.b.png" the rest fails at
            // 0, 1 and 2 and matches at 3.
            for (qsizetype k = si; k <= s.size(); ++k)
                if (MatchAt(p, pi, pe, s, k))
                    return true;
            return false;
        }
        if (si >= s.size())
            return false;
        if (!quoted && c == u'?') {
            ++pi;
            ++si;
            continue;
        }
        if (!quoted && c == u'[') {
            qsizetype k = pi + 1;
            bool negate = false;
            if (k < pe && !p.Quoted[size_t(k)] && (p.Text.at(k) == u'!' || p.Text.at(k) == u'^')) {
                negate = true;
                ++k;
            }
            bool matched = false;
            bool first = true;
            for (; k < pe; ++k) {
                const QChar d = p.Text.at(k);
                // A "]" right after the opening or the negation is a member of the class, so
                // "[]a]" matches "]" or "a".
                if (d == u']' && !p.Quoted[size_t(k)] && !first)
                    break;
                first = false;
                // A "-" just before the closing bracket is no range: "[a-]" matches "a" or "-".
                if (k + 2 < pe && p.Text.at(k + 1) == u'-' && !p.Quoted[size_t(k + 1)] &&
                    p.Text.at(k + 2) != u']') {
                    if (s.at(si) >= d && s.at(si) <= p.Text.at(k + 2))
                        matched = true;
                    k += 2;
                } else if (s.at(si) == d) {
                    matched = true;
                }
            }
            if (k < pe) { // a closed class
                if (matched == negate)
                    return false;
                pi = k + 1;
                ++si;
                continue;
            }
            // No closing bracket: the "[" stands for itself.
        }
        if (s.at(si) != c)
            return false;
        ++pi;
        ++si;
    }
    return si == s.size();
}

} // namespace

bool GlobMatch(const TShellWord &pattern, qsizetype from, qsizetype to, const QString &name) {
    // Wildcards do not reach hidden names: "*" skips ".cache" and ".c*" finds it. The range test
    // comes first because an empty range has no character to read.
    if (name.startsWith(u'.') && (from >= to || pattern.Text.at(from) != u'.'))
        return false;
    return MatchAt(pattern, from, to, name, 0);
}

} // namespace sim
