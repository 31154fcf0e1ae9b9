// The form-field list: the fields a POST request sends, newest first.
#include "vek-core/vek-core.h"
#include "webget/webget.h"
#include "webget/webget_list.h"

namespace {
constexpr const char* kModule = "webget";
}  // namespace

// Frees every field through WebGetList_Free, which leaves the list head null, so fields can be
// added again afterwards.
int WebGet_FreeFormFields(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  WebGetList_Free(&transfer->formFields);
  return 1;
}

int WebGet_AddFormField(WebGetStruct* transfer, const char* name, const char* value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  WebGetFormFieldStruct* field = VEK_NEW(WebGetFormFieldStruct);
  String_CopyN(field->name, name, kFormFieldNameSize);
  String_CopyN(field->value, value, kFormFieldValueSize);
  // Pushing onto the head keeps the list newest first; a name added twice keeps both entries,
  // since nothing is looked up or replaced.
  field->next = transfer->formFields;
  transfer->formFields = field;
  return 1;
}
