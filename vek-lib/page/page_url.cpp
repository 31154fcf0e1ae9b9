// The URL branch of the page steps: one HTTP transfer whose body becomes the document.
#include "page/page.h"
#include "page/page_tree.h"

#include "html/html.h"
#include "internet/internet.h"
#include "options/options.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

#include <string_view>

namespace {

constexpr const char* kModule = "page";

constexpr int kUrlMaximum = kOptionsUrlSize - 1;  // bytes of the longest address fetched

// Content types whose bodies are HTML documents.
constexpr const char* kHtmlTypes[] = {"text/html", "application/xhtml+xml"};

// What a crawl wants to know of the transfer, whatever its outcome.
void fillInfo(WebGetStruct* transfer, bool done, PageFetchInfo* info) {
  *info = PageFetchInfo{};
  WebGet_GetStatusCode(transfer, &info->status);
  const char* final = nullptr;
  if (WebGet_GetUrl(transfer, &final) == 1) String_CopyN(info->final, final, sizeof info->final);
  if (info->status > 0) {
    char summary[kWebGetStatusSummarySize];
    WebGet_GetStatusSummary(transfer, summary, kWebGetStatusSummarySize);
    String_CopyN(info->summary, summary, kPageStatusSummarySize);
  }
  if (!done) {
    info->webError = transfer->attempt.error;
    info->socketError = transfer->attempt.socketError;
    const char* text = nullptr;
    WebGet_GetErrorText(transfer, &text);
    String_CopyN(info->error, text, kPageFetchErrorSize);
    return;
  }
  HeaderStruct* entry = nullptr;
  if (WebGet_FindHeader(transfer, "X-Robots-Tag", &entry) == 1) {
    String_CopyN(info->robotsTag, entry->value, kPageRobotsTagSize);
  }
  if (WebGet_FindHeader(transfer, "Content-Type", &entry) != 1) return;
  // The media type is what stands before any parameter, blanks around it ignored.
  const char* type = entry->value;
  while (*type == ' ' || *type == '\t') ++type;
  int length = 0;
  while (type[length] != '\0' && type[length] != ';' && type[length] != ' ' &&
         type[length] != '\t') {
    ++length;
  }
  for (const char* html : kHtmlTypes) {
    if (length == String_Length(html) &&
        Ascii_EqualNoCase(std::string_view(type, length), std::string_view(html))) {
      info->html = 1;
    }
  }
}

}  // namespace

void PageUrl_Configure(WebGetStruct* transfer, const OptionsStruct* options, const char* url,
                       int page) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_POINTER(url);
  WebGet_SetProxy(transfer, options->httpProxy, options->httpsProxy, options->noProxy);
  if (options->caFile[0] != '\0') WebGet_SetCaFile(transfer, options->caFile);
  WebGet_SetUrl(transfer, url);
  // Checked when the options were read: the transfer takes every one.
  const char* cursor = nullptr;
  const char* name = nullptr;
  const char* value = nullptr;
  while (Options_NextHeader(options, &cursor, &name, &value) == 1) {
    WebGet_SetRequestHeader(transfer, name, value);
  }
  WebGet_SetTotalTimeout(transfer, options->timeoutMs);
  if (Options_Has(options, OptionId::kCompressed) == 1) WebGet_SetCompressed(transfer, 1);
  if (page != 1) return;
  // With -fail an error status ends the retrieval as a failure, before its body is read.
  WebGet_SetFailOnErrorStatus(transfer, Options_Has(options, OptionId::kFail));
  // The document holds at most this much; a longer page is cut like a long local file.
  WebGet_SetBufferCap(transfer, kHtmlTextSize);
  // The transfer borrows the credentials from the record, which outlives it.
  if (options->user[0] != '\0') WebGet_SetCredentials(transfer, options->user, options->password);
}

namespace {

// An error page is still the page asked for, but whoever reads it should know.
void noticeErrorStatus(WebGetStruct* transfer, PageResult* result) {
  int status = 0;
  WebGet_GetStatusCode(transfer, &status);
  if (status < kWebGetFirstErrorStatus) return;
  char summary[kWebGetStatusSummarySize];
  WebGet_GetStatusSummary(transfer, summary, kWebGetStatusSummarySize);
  String_Format(result->notice, kPageErrorSize, "Notice: the server answered %s\n", summary);
}

// The response's Content-Type may name the page's encoding.
void keepContentType(WebGetStruct* transfer, HtmlStruct* document) {
  HeaderStruct* entry = nullptr;
  if (WebGet_FindHeader(transfer, "Content-Type", &entry) == 1) {
    Html_SetTransportType(document, entry->value);
  }
}

}  // namespace

int PageUrl_Run(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  int done = 0;
  // With a blocking socket one call runs the whole retrieval; a machine at rest ends the loop.
  while (WebGet_Process(transfer, &done) == 1 && done != 1) {
    int phase = 0;
    WebGet_GetPhase(transfer, &phase);
    if (phase == kWebGetPhaseIdle) {
      WebGet_SetError(transfer, kWebGetErrorIncomplete);
      break;
    }
  }
  return done == 1 ? 1 : 0;
}

UrlOutcome PageUrl_Load(HtmlStruct* document, const OptionsStruct* options, int* success,
                        PageResult* result, char* address, int capacity, PageBytes* keep) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_POINTER(success);
  if (options->url[0] == '\0') return UrlOutcome::kNotRequested;
  return PageUrl_Fetch(document, options, options->url, success, result, address, capacity, nullptr,
                       keep);
}

UrlOutcome PageUrl_Fetch(HtmlStruct* document, const OptionsStruct* options, const char* url,
                         int* success, PageResult* result, char* address, int capacity,
                         WebGetPoolStruct* pool, PageBytes* keep, PageFetchInfo* info,
                         const PageSource* source) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_POINTER(url);
  VEK_CHECK_POINTER(success);
  VEK_CHECK_POINTER(result);
  if (String_Length(url) > kUrlMaximum) {
    PageResult_Fail(result, "Error: Url longer than %d bytes\n", kUrlMaximum);
    return UrlOutcome::kFailed;
  }
  WebGetStruct* transfer = nullptr;
  WebGet_Create(&transfer);
  PageUrl_Configure(transfer, options, url, 1);
  WebGet_SetPool(transfer, pool);
  if (source != nullptr && source->redirect != nullptr) {
    WebGet_SetRedirectHook(
        transfer,
        [](WebGetStruct*, void* user, const char* next) {
          const auto* gated = static_cast<const PageSource*>(user);
          return gated->redirect(gated->redirectContext, next);
        },
        const_cast<PageSource*>(source));
  }
  const int done = PageUrl_Run(transfer);

  UrlOutcome outcome = UrlOutcome::kFailed;
  if (info != nullptr) fillInfo(transfer, done == 1, info);
  if (done == 1) {
    noticeErrorStatus(transfer, result);
    const char* bytes = nullptr;
    int length = 0;
    WebGet_GetBuffer(transfer, &bytes, &length);
    if (keep != nullptr) PageBytes_Keep(keep, bytes, length);
    if (source != nullptr && source->exchange != nullptr) {
      const char* head = transfer->header != nullptr ? transfer->header : "";
      source->exchange(source->exchangeContext, transfer->attempt.request,
                       transfer->attempt.requestLength, head, String_Length(head), bytes, length);
    }
    *success = Html_ParseBuffer(document, bytes, length);
    keepContentType(transfer, document);
    outcome = UrlOutcome::kLoaded;
    const char* final = nullptr;
    if (address != nullptr && WebGet_GetUrl(transfer, &final) == 1) {
      String_CopyN(address, final, capacity);
    }
  } else {
    const char* text = nullptr;
    WebGet_GetErrorText(transfer, &text);
    PageResult_Fail(result, "Error: Url retrieval failure [%s]\n", text);
  }
  WebGet_Delete(&transfer);
  return outcome;
}
