// Base for tests that need an X server: the program's shared private Xvfb
// (DISPLAY set to it) and a client of the test's own on it.
//
//   using WindowTest = tavro::test::XServerTest;
//   TEST_F(WindowTest, Something) {
//     uint32_t w = x().CreateWindow(10, 20, 320, 240);
//     ASSERT_NE(w, 0u);
//     ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/test_x_client.h"
#include "support/xvfb_server.h"

namespace tavro::test {

class XServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = SharedXServer();
    ASSERT_NE(server_, nullptr);
    client_ = std::make_unique<TestXClient>(server_->display());
    ASSERT_TRUE(client_->connected()) << "cannot connect to " << server_->display();
  }
  void TearDown() override { client_.reset(); }

  XvfbServer &server() { return *server_; }
  TestXClient &x() { return *client_; }

 private:
  XvfbServer *server_ = nullptr;
  std::unique_ptr<TestXClient> client_;
};

}  // namespace tavro::test
