// Owning pointers for GLib, GObject and WebKit handles, so no function unrefs by hand.
#pragma once

#include <memory>

#include <glib-object.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace webview {

// A unique_ptr never calls its deleter on null; the check matters only when the deleter is called
// directly, as g_object_unref rejects null.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Takes over a reference the caller already owns. Wrap a borrowed pointer through ref_object
// instead, and sink a floating one first, as build_menubar does.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference (for borrowed pointers handed to a signal handler).
template <class T>
GObjectPtr<T> ref_object(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

// g_free accepts null, so no check is needed. Use this only for memory that GLib's allocator
// handed out.
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Frees each string as well as the array, so no element may be kept past the owner's life.
struct GStrvFree {
  void operator()(gchar** p) const { g_strfreev(p); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// A list whose elements are borrowed (g_list_free, not g_list_free_full).
struct GListFree {
  void operator()(GList* l) const { g_list_free(l); }
};
using GListPtr = std::unique_ptr<GList, GListFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Drops one reference; the bytes stay valid while another holder remains.
struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// A fresh GVariant is usually floating: sink it before wrapping it here if something else may sink
// it too.
struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// This WebKit type is reference-counted but is not a GObject, so g_object_unref would be wrong for
// it; the same goes for the two types below.
struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const {
    if (r) webkit_script_message_reply_unref(r);
  }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const {
    if (s) webkit_user_script_unref(s);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct AppInfoUnref {
  void operator()(WebKitApplicationInfo* i) const {
    if (i) webkit_application_info_unref(i);
  }
};
using AppInfoPtr = std::unique_ptr<WebKitApplicationInfo, AppInfoUnref>;

}  // namespace webview
