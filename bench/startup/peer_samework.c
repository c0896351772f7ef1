/* The same-work peer of the startup benchmark: a WebKitGTK program, linked
 * the ordinary way, that does at start what the launcher does besides showing
 * the page. It opens the sealed configuration file (AES-256-GCM through
 * OpenSSL's EVP interface, the same key), makes one HTTPS GET with libcurl on
 * a thread of its own while the window is built (the service-domain lookup),
 * waits for it, registers the same 18 script message handlers with a signal
 * handler each, and shows the join page in the same 400x600 window with the
 * same settings as bench_startup_peer. Prints the wall-clock time of the
 * first load-finished event like that peer does. */
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

#include "peer_key.h" /* PEER_CONF_KEY: the 32 bytes the build seals with */

static const char* const kNames[] = {
    "getRRSessionDigest",      "sendRRSessionDigestToNative", "clearPelloraDigest",
    "clearRRSessionDigest",    "sendCustomerDetailsToNative", "sendPelloraTitleToNative",
    "consoleHandler",          "pelloraLoaded",               "sendJoinDetailsToNative",
    "sendJoinReportAbuseLinkToNative", "sendProxyDetailsToNative", "sendRRSessionKeyToNative",
    "getCustomerDetails",      "getProxyDetails",             "getActiveSessionKey",
    "clearActiveSessionKey",   "getSystemOs",                 "openProxy",
};

enum { kNonceSize = 12, kTagSize = 16 };

struct Lookup {
  const char* url;
  GString* body;
  CURLcode code;
};

static size_t keep_body(char* data, size_t size, size_t count, void* user) {
  g_string_append_len(((struct Lookup*)user)->body, data, (gssize)(size * count));
  return size * count;
}

static void* run_lookup(void* arg) {
  struct Lookup* lookup = arg;
  CURL* curl = curl_easy_init();
  if (!curl) {
    lookup->code = CURLE_FAILED_INIT;
    return NULL;
  }
  curl_easy_setopt(curl, CURLOPT_URL, lookup->url);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, lookup);
  lookup->code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return NULL;
}

/* The record's text, or NULL when the file cannot be read or opened. */
static char* open_sealed(const char* path) {
  static const unsigned char key[32] = {PEER_CONF_KEY};
  gchar* sealed = NULL;
  gsize size = 0;
  if (!g_file_get_contents(path, &sealed, &size, NULL)) return NULL;
  char* text = NULL;
  if (size >= kNonceSize + kTagSize) {
    const unsigned char* bytes = (const unsigned char*)sealed;
    const int length = (int)(size - kNonceSize - kTagSize);
    unsigned char* out = g_malloc(length + 1);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    if (ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), NULL, key, bytes) == 1 &&
        EVP_DecryptUpdate(ctx, out, &n, bytes + kNonceSize, length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, (void*)(bytes + size - kTagSize)) == 1 &&
        EVP_DecryptFinal_ex(ctx, out + n, &last) == 1) {
      out[n + last] = '\0';
      text = (char*)out;
    } else {
      g_free(out);
    }
    EVP_CIPHER_CTX_free(ctx);
  }
  g_free(sealed);
  return text;
}

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer name) {
  (void)manager;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    printf("message %s: %zu bytes\n", (const char*)name, strlen(text));
    g_free(text);
  }
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  struct timeval tv;
  gettimeofday(&tv, NULL);
  printf("LOAD_FINISHED %lld %s\n", (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000, webkit_web_view_get_uri(view));
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bench_startup_samework PAGE_URL LOOKUP_URL SEALED_FILE\n");
    return 2;
  }
  char* record = open_sealed(argv[3]);
  if (!record) {
    fprintf(stderr, "bench_startup_samework: cannot open the sealed file %s\n", argv[3]);
    return 1;
  }
  printf("record: %zu bytes\n", strlen(record));
  g_free(record);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  struct Lookup lookup = {argv[2], g_string_new(NULL), CURLE_OK};
  pthread_t thread;
  if (pthread_create(&thread, NULL, run_lookup, &lookup) != 0) {
    fprintf(stderr, "bench_startup_samework: cannot start the lookup's thread\n");
    return 1;
  }

  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  /* The launcher's settings: no memory or disk cache, console lines not
   * written by the engine. */
  webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);

  pthread_join(thread, NULL);
  if (lookup.code != CURLE_OK) {
    fprintf(stderr, "bench_startup_samework: the lookup failed: %s\n", curl_easy_strerror(lookup.code));
    return 1;
  }
  printf("lookup: %zu bytes\n", lookup.body->len);
  g_string_free(lookup.body, TRUE);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  for (size_t i = 0; i < G_N_ELEMENTS(kNames); ++i) {
    char* signal = g_strconcat("script-message-received::", kNames[i], NULL);
    g_signal_connect(manager, signal, G_CALLBACK(on_message), (gpointer)kNames[i]);
    g_free(signal);
    webkit_user_content_manager_register_script_message_handler(manager, kNames[i]);
  }

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  fflush(stdout);
  gtk_main();
  return 0;
}
