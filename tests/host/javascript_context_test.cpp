// A program that links WebKitGTK creates and drops JavaScript contexts (every script answer
// of a window holds one). Dropping the last context ends its virtual machine, whose shared
// pointers WebKit releases through its own copy of the control-block code: the program's copy,
// checked by the sanitizer build against objects WebKit builds without type information, must
// not be the one WebKit binds to.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

namespace {

TEST(JavaScriptContext, ADroppedContextEndsItsMachineInsideTheProgram) {
  for (int round = 0; round < 3; ++round) {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((n) => n * 2).join(',')", -1);
    char* text = jsc_value_to_string(value);
    EXPECT_STREQ(text, "2,4,6");
    g_free(text);
    g_object_unref(value);
    g_object_unref(context);
  }
}

}  // namespace
