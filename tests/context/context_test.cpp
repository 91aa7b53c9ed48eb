/*
 * Builds the generated application context and checks the values the shell starts from: identity,
 * the main window, the icon and the updater settings. A second test starts the shell and checks
 * that an icon of the same size has reached the desktop.
 */
#include "context/context.hpp"

#include <gtest/gtest.h>

#include "driver/harness.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(ApplicationContext, CarriesIdentityTheMainWindowAndTheUpdaterSettings) {
    auto built = context::build_generated_context();
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->config.identifier, "com.pemblynook.zorvy");
    EXPECT_EQ(built->config.product_name, "Pembly Nook");
    EXPECT_EQ(built->config.version, "3.1.0");
    EXPECT_EQ(built->package.package_name, "velmo-pane");
    EXPECT_EQ(built->package.authors, "you");

    // Must stop the test on a wrong count, since front() is read next.
    ASSERT_EQ(built->config.windows.size(), 1u);
    const auto& main = built->config.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Pembly Nook");
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.size.width, 1100);
    EXPECT_EQ(main.size.height, 720);
    ASSERT_TRUE(main.min_size.has_value());
    EXPECT_EQ(main.min_size->width, 860);
    EXPECT_EQ(main.min_size->height, 680);

    // 32 by 32 pixels at four bytes each make 4096 bytes, the number the shell test below expects.
    EXPECT_EQ(built->config.default_icon_rgba.size(), 32u * 32u * 4u);

    ASSERT_EQ(built->updater.endpoints.size(), 1u);
    const auto& endpoint = built->updater.endpoints.front();
    EXPECT_TRUE(endpoint.starts_with("https://"));
    // The placeholders must still be in the endpoint here: the context holds the pattern, not an
    // address ready for use.
    EXPECT_NE(endpoint.find("/api/app/update/{{target}}/{{arch}}/{{current_version}}"), std::string::npos);
    EXPECT_EQ(built->updater.pubkey.size(), 152u);
    EXPECT_TRUE(built->updater.pubkey.starts_with("dW50cnVzdGVkIGNvbW1lbnQ6")) << "a minisign public key file";
}

TEST(ApplicationContext, TheShellGetsTheDefaultIconBeforeAnyWindow) {
    testing_support::TempHome home;
    driver::Harness harness;
    harness.start();
    EXPECT_EQ(harness.desktop().default_icon().size(), 4096u);
}

}  // namespace
