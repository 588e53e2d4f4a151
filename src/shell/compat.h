#pragma once
// The GTK 3 / WebKitGTK 4.1 headers, and the one place for version workarounds.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

// The command bridge needs script message handlers with reply (WebKitGTK 2.40).
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is required"
#endif
