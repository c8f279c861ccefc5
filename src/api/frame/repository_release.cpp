#include "api/frame/repository_release.h"

#include "base/log/log.h"

namespace vesk::api {

void warn_repository_still_held() {
  VESK_LOG_WARN("vesk::call", "Repository has strong reference remaining after completion");
}

}  // namespace vesk::api
