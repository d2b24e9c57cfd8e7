// CGifLoader on the recording device: the two nodes it makes from a file,
// what it makes of missing and refused files, the nodes' lifetime, and the
// platform's image loader still refusing GIF files for CTexture.
#include "render/textures/gif_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "node/ports.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/textures/gif_fixtures.h"
#include "render/textures/texture_loader.h"
#include "support/render/recording_context_test.h"

namespace {
namespace fs = std::filesystem;
using gif_fixture::Bytes;

class GifLoaderTest : public halvren_test::RecordingContextTest {
 protected:
  GifLoaderTest() : RecordingContextTest("gif") {}
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string file = (directory_ / name).string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  CGifLoader* loader_for(const std::string& file) {
    auto* loader = new CGifLoader(context_.get(), file.c_str());
    loader->AddRef();
    loader->load();
    return loader;
  }
  Bytes uploaded(IDirect3DTexture9* texture) {
    const std::vector<BYTE>* level =
        texture ? platform::d3d9_recording_log(device_)->texture_level(texture, 0) : nullptr;
    return level ? Bytes(level->begin(), level->end()) : Bytes();
  }
};

gif_fixture::GiflibInput small_image() {
  gif_fixture::GiflibInput image;
  image.width = 3;
  image.height = 2;
  image.global = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  image.indices = {0, 1, 2, 3, 2, 1};
  return image;
}

TEST_F(GifLoaderTest, MakesALinkedPaletteAndIndexedTexture) {
  CGifLoader* loader = loader_for(write("small.gif", gif_fixture::giflib_encode(small_image())));
  CIndexedTexture* texture = loader->get_texture();
  CPalette* palette = loader->get_palette();
  ASSERT_NE(texture, nullptr) << log_.str();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->entry_count(), 4u);
  EXPECT_EQ(texture->palette(), static_cast<tessaline::IPalette*>(palette));
  EXPECT_EQ(Bytes(texture->index_data(), texture->index_data() + 6), (Bytes{0, 1, 2, 3, 2, 1}));
  const Bytes red = {0, 0, 255, 255}, green = {0, 255, 0, 255}, blue = {255, 0, 0, 255}, white = {255, 255, 255, 255};
  // The palette's device texture has its colours as soon as it is made.
  Bytes entries;
  for (const Bytes* c : {&red, &green, &blue, &white}) entries.insert(entries.end(), c->begin(), c->end());
  EXPECT_EQ(uploaded(palette->device_texture()), entries);

  texture->bind(0, 0, context_.get());
  Bytes expected;
  for (const Bytes* c : {&red, &green, &blue, &white, &blue, &green}) expected.insert(expected.end(), c->begin(), c->end());
  EXPECT_EQ(uploaded(texture->cache()->device_texture()), expected);
  loader->Release();
}

TEST_F(GifLoaderTest, MissingAndRefusedFilesMakeNothing) {
  CGifLoader* missing = loader_for((directory_ / "gadgets.gif").string());
  EXPECT_EQ(missing->get_texture(), nullptr);
  EXPECT_EQ(missing->get_palette(), nullptr);
  EXPECT_EQ(log_.str(), "");  // the skin's image is optional: no message
  missing->Release();

  CGifLoader* png = loader_for(write("png.gif", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0}));
  EXPECT_EQ(png->get_texture(), nullptr);
  EXPECT_NE(log_.str().find("not a GIF file"), std::string::npos) << log_.str();
  png->Release();
}

TEST_F(GifLoaderTest, FileWithoutAnImageGivesPaletteAndScreenSizedZeros) {
  Bytes file = gif_fixture::giflib_encode(small_image());
  // Cut after the global table (13 + 4 x 3 bytes) and end with the trailer.
  file.resize(25);
  file.push_back(0x3B);
  CGifLoader* loader = loader_for(write("empty.gif", file));
  ASSERT_NE(loader->get_texture(), nullptr);
  EXPECT_EQ(loader->get_texture()->image_size()->width, 3u);
  EXPECT_EQ(Bytes(loader->get_texture()->index_data(), loader->get_texture()->index_data() + 6), Bytes(6, 0));
  EXPECT_EQ(loader->get_palette()->entry_count(), 4u);
  loader->Release();
}

TEST_F(GifLoaderTest, TheLoaderOwnsItsNodesAndTheirLinksGoWithThem) {
  CGifLoader* loader = loader_for(write("small.gif", gif_fixture::giflib_encode(small_image())));
  CIndexedTexture* texture = loader->get_texture();
  ASSERT_NE(texture, nullptr);
  loader->prepare(context_.get());
  // The device release lets both nodes go: get_texture is null afterwards.
  loader->release();
  EXPECT_EQ(loader->get_texture(), nullptr);
  EXPECT_EQ(loader->get_palette(), nullptr);
  // Loading again makes new nodes; destroying the loader frees them
  // (LeakSanitizer checks that nothing stays).
  EXPECT_TRUE(loader->load());
  EXPECT_NE(loader->get_texture(), nullptr);
  loader->Release();
}

TEST_F(GifLoaderTest, LinkedTextureIsCutWhenTheLoaderGoes) {
  CGifLoader* loader = loader_for(write("small.gif", gif_fixture::giflib_encode(small_image())));
  // A consumer fed by the texture (the palette input of a second indexed
  // texture stands in for the skin material's texture input).
  CIndexedTexture consumer;
  loader->get_texture()->connect_output(0, &consumer, 0);
  EXPECT_NE(consumer.get_input_storage(0)->source, nullptr);
  loader->Release();
  EXPECT_EQ(consumer.get_input_storage(0)->source, nullptr);
}

TEST_F(GifLoaderTest, TextureNodeStillRefusesGifFiles) {
  CTexture texture;
  texture.set_src(write("small.gif", gif_fixture::giflib_encode(small_image())));
  texture.prepare(context_.get());
  wait_until_no_texture_load_runs();
  deliver_texture_loads();
  EXPECT_EQ(texture.image_size()->width, 8u);  // the fallback image
  EXPECT_EQ(texture.source_size()->width, 0u);
}

}  // namespace
