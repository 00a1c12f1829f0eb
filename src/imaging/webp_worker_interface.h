// libwebp's worker interface: exported by the library, declared in a header
// it does not install (utils/thread_utils.h). The build checks this
// declaration against the library it links (cmake/CheckWebpWorkerInterface.cmake).
#pragma once

extern "C" {
struct WebPWorker {
  void* impl_;
  int status_;  // WebPWorkerStatus: kNotOk, kOk or kWork
  int (*hook)(void*, void*);
  void* data1;
  void* data2;
  int had_error;
};
struct WebPWorkerInterface {
  void (*Init)(WebPWorker* worker);
  int (*Reset)(WebPWorker* worker);
  int (*Sync)(WebPWorker* worker);
  void (*Launch)(WebPWorker* worker);
  void (*Execute)(WebPWorker* worker);
  void (*End)(WebPWorker* worker);
};
int WebPSetWorkerInterface(const WebPWorkerInterface* winterface);
}
