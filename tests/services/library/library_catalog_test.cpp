// The library service's catalog requests over a live control link to the
// fake game server: each sends its one uplink message, 12 tags included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/control_requests.h"
#include "services/account/server_service.h"
#include "services/library/library_service.h"
#include "services/services_fixture.h"

namespace tarvo::services_test {
namespace {

using fake::FakeRecord;

// Connects a server service to the fake game server, sends a list, a fetch, an upload and a delete
// request through the library service, then compares what the server recorded with what was sent.
// The record is read by index, so the requests must stay in this order: list 0, fetch 1, upload 2,
// delete 3.
TEST(LibraryCatalogTest, RequestsReachTheServer) {
  ConnectedWorld world;
  world.Start();
  ASSERT_NO_FATAL_FAILURE();
  ServerService server(world.emitter, *world.account);
  LibraryService library(world.emitter, server,
                         [](const std::string&) -> Result<std::string> { return Fail(codes::kNotFound, "none"); });
  ASSERT_TRUE(server.Connect(world.Server()));

  std::vector<std::string> tags;
  for (int i = 0; i < 12; ++i) tags.push_back("t" + std::to_string(i));
  ASSERT_TRUE(library.Refresh());
  ASSERT_TRUE(library.Fetch(12));
  ASSERT_TRUE(library.Upload("extension", "Beacon", "a beacon", tags, {PackageFile{"init.lua", "--"}}));
  // The thirteenth tag is one over the limit. The upload is refused with its own code and must
  // send nothing, or the exact count of 4 below would be 5.
  tags.push_back("t12");
  EXPECT_EQ(library.Upload("extension", "Beacon", "", tags, {}).error().code, kLibraryTooManyTags);
  ASSERT_TRUE(library.Delete(77));

  auto conn = world.game->WaitForConnection(0);
  ASSERT_TRUE(conn);
  // The server may record a message after the call that sent it returned, so wait for four first;
  // the wait alone would also accept a fifth.
  ASSERT_TRUE(conn->WaitFor([](const FakeRecord& r) { return r.messages.size() >= 4; }));
  const auto messages = conn->Snapshot().messages;
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[0].Is<CatalogListRequestMsg>());
  ASSERT_NE(messages[1].As<CatalogFetchMsg>(), nullptr);
  EXPECT_EQ(messages[1].As<CatalogFetchMsg>()->entryId, 12);
  const auto* upload = messages[2].As<CatalogUploadMsg>();
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->kind, "extension");
  EXPECT_EQ(upload->name, "Beacon");
  EXPECT_EQ(upload->description, "a beacon");
  EXPECT_EQ(upload->categories.size(), 12u);
  EXPECT_EQ(upload->files, (std::vector<PackageFile>{{"init.lua", "--"}}));
  ASSERT_NE(messages[3].As<CatalogDeleteMsg>(), nullptr);
  EXPECT_EQ(messages[3].As<CatalogDeleteMsg>()->entryId, 77);
  server.Disconnect();
}

}  // namespace
}  // namespace tarvo::services_test
