#include "app/reload.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvanor::app {
namespace {

struct Hooks {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::function<void()>>> list;
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

}  // namespace

void OnReload(std::string what, std::function<void()> hook) {
  Hooks& hooks = TheHooks();
  std::lock_guard lock(hooks.mutex);
  hooks.list.emplace_back(std::move(what), std::move(hook));
}

int RunReloadHooks(std::ostream& log) {
  Hooks& hooks = TheHooks();
  std::lock_guard lock(hooks.mutex);
  int failed = 0;
  for (const auto& [what, hook] : hooks.list) {
    try {
      hook();
      log << "tolvanor: reloaded " << what << std::endl;
    } catch (const std::exception& e) {
      ++failed;
      log << "tolvanor: cannot reload " << what << " (what was in force stays): " << e.what() << std::endl;
    }
  }
  return failed;
}

}  // namespace tolvanor::app
