// The request intake: the one handler the service installs in the HTTP layer.
//
// For every request, on the worker thread that received it, the intake gathers parameters and
// control values (wire/request_params.h), checks the address, builds the request's own
// data-module instance, authenticates the caller, hands the request to the service's
// dispatcher (TServiceMethods), frees the instance and composes the reply in the form the
// caller asked for: the PARAMS/RESULT form or the bare result (by JSON mode), a binary
// parameter stream ("binaryrequest"), compressed ("datacompression"), in Windows-1252. It
// decides the HTTP status of every reply; how each form is composed is intake_reply.h.
//
// It is the service's default intake. The program installs the dispatcher, and the class the
// intake builds per request:
//
//   service.SetServiceMethods(std::make_shared<MyDispatcher>());   // a TServiceMethods
//   service.SetServerMethod(TComponentClass::Of<TDM_RDW>(...));
//   service.SetActive(true);
//
// Files: requests for names nobody answers are served from the service's FilesDirectory (none
// when it is empty); a RootPath other than "/" serves GET requests from that directory before
// anything else. Only regular files inside those directories are served, never one of
// NeverServedFiles (static_files.h).
#pragma once

#include <cstdint>

#include "service/request_context.h"

namespace tolvanor::service {

class TVORADIServiceSynPooler;

// Handles one request; returns the HTTP status. Errors it cannot answer itself (a data module
// that cannot be built, a request body that cannot be read, a missing ".map" file) leave it
// as exceptions, which the HTTP layer answers with 500.
int aCommandGet(const TVORADIServiceSynPooler& service, RequestContext& context);

// Most body bytes read for a request that is answered before its credentials are checked.
inline constexpr std::uint64_t kEarlyBodyLimit = 4096;

// The header check of the HTTP layer (THTTPServerOptions::headerCheck): runs aCommandGet's
// steps up to the credential check on a request whose body has not been read yet. Returns
// 401 with the very reply aCommandGet gives a refused caller, so that an unauthenticated body
// is never read. A request answered without credentials (refused by its address, an early
// static file, an address or header that cannot be read) whose body is larger than
// kEarlyBodyLimit or chunked is answered here too, from its header alone; with a smaller body
// it goes on and is answered as ever. 0 (go on) in every other case. A caller it accepts is
// noted in the context (headerCheckNote), and aCommandGet does not check the credentials of
// that request again unless its body changed the address they were checked for.
int aCheckRequestHeader(const TVORADIServiceSynPooler& service, RequestContext& context);

}  // namespace tolvanor::service
