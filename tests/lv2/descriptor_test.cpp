// The wrapper binary as an LV2 host finds it: one exported entry, a stereo and a mono plug-in
// under the bundle's URIs, and an instance only when the bundle holds the machine.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/lv2/lv2_support.h"
#include "tests/support/dynamic_symbols.h"

namespace trevo::testing {
namespace {

TEST(Lv2Descriptor, IsTheWrappersOnlyExportedSymbol) {
    // The host driver linked into the wrapper stays private to it.
    EXPECT_EQ(DefinedDynamicSymbols(BundleDir() + "/trevo_lv2.so"),
              (std::set<std::string>{"lv2_descriptor"}));
}

TEST(Lv2Descriptor, DescribesAStereoAndAMonoPluginUnderTheBundlesUris) {
    for (const char* uri : {StereoUri(), MonoUri()}) {
        const LV2_Descriptor* descriptor = WrapperDescriptor(uri);
        ASSERT_NE(descriptor, nullptr) << uri;
        EXPECT_STREQ(descriptor->URI, uri);
        EXPECT_NE(descriptor->instantiate, nullptr);
        EXPECT_NE(descriptor->run, nullptr);
        EXPECT_EQ(descriptor->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
    }
    EXPECT_STRNE(StereoUri(), MonoUri());
}

TEST(Lv2Descriptor, InstantiatesFromABundlePathWithOrWithoutItsTrailingSlash) {
    static const LV2_Feature* const kNoFeatures[] = {nullptr};
    for (const char* uri : {StereoUri(), MonoUri()}) {
        const LV2_Descriptor* descriptor = WrapperDescriptor(uri);
        ASSERT_NE(descriptor, nullptr);
        for (const std::string& path : {BundleDir() + "/", BundleDir()}) {
            LV2_Handle handle =
                descriptor->instantiate(descriptor, 44100.0, path.c_str(), kNoFeatures);
            EXPECT_NE(handle, nullptr) << uri << " " << path;
            if (handle != nullptr) {
                descriptor->cleanup(handle);
            }
        }
    }
}

} // namespace
} // namespace trevo::testing
