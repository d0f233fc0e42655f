// Picks the kind of line a device string names.
#include "line.h"

#include "line_url.h"
#include "local_line.h"
#include "remote_line.h"

namespace telk {

std::unique_ptr<Line> MakeLine(const QString& path, LineListener& listener)
{
    if (NamesNetworkLine(path.toStdString())) return std::make_unique<RemoteLine>(listener);
    return std::make_unique<LocalLine>(listener);
}

}  // namespace telk
