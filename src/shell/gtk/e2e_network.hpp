#pragma once
// Test builds only (the CMake option PEMBLY_E2E_HOOKS, never in a release build): the
// end-to-end harness puts a local stub in place of the service the pages call. The
// pages keep the service address the build names; their requests go through the proxy
// named in PEMBLY_E2E_WEB_PROXY (an http:// address on 127.0.0.1), and the stub's own
// certificate (the PEM file PEMBLY_E2E_WEB_CERTIFICATE) is accepted for the host named
// in PEMBLY_E2E_WEB_CERTIFICATE_HOST. A default build has none of this.
#ifdef PEMBLY_E2E_HOOKS
#include <webkit2/webkit2.h>

namespace shell::gtk {

void route_pages_to_test_service(WebKitWebContext* context);

}  // namespace shell::gtk
#endif
