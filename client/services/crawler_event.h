// The worker's event lines as the client reads them, their log texts, and the
// turning of the worker's output bytes into lines of text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "services/json_value.h"

namespace app {

// One worker event: its name and the whole object of its line ("event" included).
struct CrawlerEvent
{
    QString event;
    Json data;

    // object must be a JSON object whose "event" is a text; throws
    // std::invalid_argument otherwise.
    static CrawlerEvent fromJson(const Json &object);
};

// Deepest nesting of arrays and objects an event line may have. The worker's own
// lines nest two levels; anything far deeper is junk, refused unbuilt (parseJson).
inline constexpr int kMaxEventLineDepth = 64;

// The event of one worker output line: a JSON object, nested at most
// kMaxEventLineDepth levels, whose "event" is a text; none for any other line.
std::optional<CrawlerEvent> parseEventLine(const QString &line);

// The Chinese log text of an event (ending in LF), or none for an event that is
// not logged.
std::optional<QString> formatEventLog(const CrawlerEvent &event);

// The label the client shows for a taxpayer profile key; other keys unchanged.
QString taxpayerFieldLabel(const QString &key);

// Splits one pipe's byte stream into lines at LF (the LF dropped).
class ProcessLineSplitter
{
public:
    // The lines completed by chunk.
    QList<QByteArray> push(const QByteArray &chunk);
    // What is left after the pipe ended (a last line without LF), or none.
    std::optional<QByteArray> finish();

private:
    QByteArray buffer_;
};

// One output line as text: one trailing CR dropped, then strict UTF-8, else the
// system's ANSI code page, else UTF-8 with U+FFFD for each bad sequence. Off
// Windows the code page is the legacyCodec given (empty: that step is skipped).
QString decodeProcessLine(QByteArray line, const QByteArray &legacyCodec = {});

} // namespace app
