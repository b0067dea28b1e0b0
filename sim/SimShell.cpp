// The tablet's shell language (quoting, lists, globs) and its generated screen.

#include "sim/SimInternal.h"

#include <QBuffer>
#include <QImage>

namespace sim {

bool TShellWord::HasGlob() const {
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text.at(i);
        if (!Quoted[size_t(i)] && (c == u'*' || c == u'?' || c == u'['))
            return true;
    }
    return false;
}

bool ParseShellLine(const QString &line, std::vector<TShellCommand> *commands) {
    commands->clear();
    TShellCommand command;
    TShellWord word;
    bool inWord = false;
    bool redirectPending = false; // the next word is the target of Redirects.back()
    const auto append = [&](QChar c, bool quoted) {
        word.Text.append(c);
        word.Quoted.push_back(quoted);
        inWord = true;
    };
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
            while (i + 1 < n && line.at(i + 1) != u'\n')
                ++i;
        } else if (c == u'\'') {
            const qsizetype close = line.indexOf(u'\'', i + 1);
            if (close < 0)
                return false;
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

bool MatchAt(const TShellWord &p, qsizetype pi, qsizetype pe, const QString &s, qsizetype si) {
    while (pi < pe) {
        const QChar c = p.Text.at(pi);
        const bool quoted = p.Quoted[size_t(pi)];
        if (!quoted && c == u'*') {
            while (pi < pe && !p.Quoted[size_t(pi)] && p.Text.at(pi) == u'*')
                ++pi;
            if (pi == pe)
                return true;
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
                if (d == u']' && !p.Quoted[size_t(k)] && !first)
                    break;
                first = false;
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
    if (name.startsWith(u'.') && (from >= to || pattern.Text.at(from) != u'.'))
        return false;
    return MatchAt(pattern, from, to, name, 0);
}

QString FormatUnits(qint64 bytes) {
    // As toolbox df prints: one decimal, the largest unit that keeps the figure >= 1.
    const char units[] = {'K', 'M', 'G', 'T'};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(units[unit]);
}

// ---- Screen ------------------------------------------------------------------------------

namespace {

// 5x7 glyphs, one byte per row, bit 4 leftmost. Enough for serials and a state word
// without a font system (the simulator runs without a GUI application).
struct TGlyph {
    char Ch;
    unsigned char Rows[7];
};
constexpr TGlyph Glyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

const unsigned char *GlyphOf(QChar c) {
    static constexpr unsigned char unknown[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};
    const char ch = char(c.toUpper().toLatin1());
    for (const TGlyph &g : Glyphs)
        if (g.Ch == ch)
            return g.Rows;
    return unknown;
}

void DrawText(QImage &image, const QString &text, int centreY, int maxWidth, QRgb colour) {
    if (text.isEmpty())
        return;
    const int cells = int(text.size()) * 6 - 1;
    const int scale = std::max(1, std::min(maxWidth / cells, image.height() / 10));
    const int left = (image.width() - cells * scale) / 2;
    const int top = centreY - 7 * scale / 2;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char *rows = GlyphOf(text.at(i));
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col) {
                if (!(rows[r] & (0x10 >> col)))
                    continue;
                const int x0 = left + (int(i) * 6 + col) * scale;
                const int y0 = top + r * scale;
                for (int y = std::max(0, y0); y < std::min(image.height(), y0 + scale); ++y) {
                    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                    for (int x = std::max(0, x0); x < std::min(image.width(), x0 + scale); ++x)
                        line[x] = colour;
                }
            }
    }
}

} // namespace

QByteArray GeneratePng(const QString &serial, bool screenOn, int width, int height) {
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    const uint hue = qHash(serial) % 360;
    const QColor background = screenOn ? QColor::fromHsv(int(hue), 90, 230) : QColor(16, 16, 16);
    image.fill(background);
    const QRgb ink = screenOn ? qRgb(20, 20, 40) : qRgb(70, 70, 70);
    DrawText(image, serial, image.height() * 2 / 5, image.width() * 9 / 10, ink);
    DrawText(image, screenOn ? QStringLiteral("ON") : QStringLiteral("OFF"), image.height() * 3 / 5,
             image.width() / 4, ink);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace sim
