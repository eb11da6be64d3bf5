#include "shell/update_page.h"

#include <QStringDecoder>

#include <optional>

namespace veloran::shell {
namespace {

// The platform scanner's default behaviour, as far as the page needs it.
class Scanner {
public:
    explicit Scanner(const QString& text) : m_text(text) {}

    bool isAtEnd() const { return skipped(m_pos) >= m_text.size(); }

    // Skips white space, then reads up to the next `stop` (any letter case)
    // or the end. False, with nothing read, when `stop` comes first or only
    // white space is left.
    bool scanUpTo(const QString& stop, QString* into)
    {
        const qsizetype start = skipped(m_pos);
        if (start >= m_text.size())
            return false;
        const qsizetype found = m_text.indexOf(stop, start, Qt::CaseInsensitive);
        const qsizetype end = found < 0 ? m_text.size() : found;
        if (end == start)
            return false;
        if (into)
            *into = m_text.mid(start, end - start);
        m_pos = end;
        return true;
    }

private:
    qsizetype skipped(qsizetype from) const
    {
        while (from < m_text.size() && m_text.at(from).isSpace())
            ++from;
        return from;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::vector<QString> gatherPieces(const QString& text)
{
    const QString marker = QString::fromUtf8(kVersionMarker);
    const QString endMarker = QString::fromUtf8(kEndMarker);
    std::vector<QString> pieces;
    Scanner scanner(text);
    if (scanner.isAtEnd())
        return pieces;
    std::optional<QString> piece;
    // Every pass moves on: past a marker into its piece, or past an end
    // marker towards the next marker or the end.
    do {
        scanner.scanUpTo(marker, nullptr);
        QString read;
        if (scanner.scanUpTo(endMarker, &read))
            piece = read;
        if (!piece)
            return {};
        pieces.push_back(*piece);
    } while (!scanner.isAtEnd());
    return pieces;
}

UpdatePageReading readUpdatePage(const std::string& body, const QString& currentText)
{
    // Stateless, so that a sequence cut off at the end counts as an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
    if (decoder.hasError())
        return UpdatePageReading::noAnswer;
    std::vector<QString> pieces = gatherPieces(text);
    // The last piece only repeats the one before it, or is an announcement
    // whose end marker is missing.
    if (pieces.size() < 2)
        return UpdatePageReading::noAnswer;
    pieces.pop_back();
    return pieces.front() == currentText ? UpdatePageReading::current : UpdatePageReading::otherVersion;
}

} // namespace veloran::shell
