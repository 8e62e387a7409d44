#pragma once
// What every job may ask about its surroundings: the application's thread
// queue (none in the headless tool and before the main window exists) and
// whether the file loader thread is busy.

#include <functional>
#include <memory>

namespace kestrel {

class ThreadQ;

// The application's thread queue; nullptr when there is none.
std::shared_ptr<ThreadQ> JobQueue();
void SetJobQueue(std::shared_ptr<ThreadQ> queue);

// Installs the probe that tells whether the loader thread is busy with a
// request (nullptr: never busy).
void SetLoaderBusyProbe(std::function<bool()> probe);
bool LoaderBusy();

}  // namespace kestrel
