// The notifier over the signal descriptor, and the announcement of a signal
// that came before the event loop ran.
#include "termination_notifier.h"

namespace telk {

TerminationNotifier::TerminationNotifier(QObject* parent)
    : QObject(parent), notifier_(signals_.Descriptor(), QSocketNotifier::Read)
{
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { TakeWakeUps(); });
}

void TerminationNotifier::TakeWakeUps()
{
    signals_.TakeWakeUps();
    const int signal = Received();
    if (signal == 0 || announced_) return;
    announced_ = true;
    emit Arrived(signal);
}

}  // namespace telk
