/*
 * Builds one libavfilter graph for a whole grid and pushes a full set of pictures through it on
 * each call. open() writes the graph as text, with a scale and perhaps a drawtext step for each
 * cell and an xstack that joins them, and links it to one buffer source a cell and one sink.
 * compose() then feeds the sources in cell order and takes one combined picture from the sink.
 * Both share the state: open() fixes the input sizes, and the running pts ties the pictures of one
 * call together.
 */
#include "platform/encode/mosaic_filter.h"

#include "platform/encode/av_error.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstring>

namespace tavro::platform {

// The graph owns its filter contexts, so sources and sink are plain pointers that die with
// avfilter_graph_free().
struct MosaicFilter::State {
  AVFilterGraph *graph = nullptr;
  std::vector<AVFilterContext *> sources;  // one a cell
  AVFilterContext *sink = nullptr;
  std::vector<std::pair<int, int>> sizes;  // of each source
  std::vector<I420Picture> black;          // one a source, at its size
  AVFrame *frame = nullptr;
  int64_t pts = 0;
  ~State() {
    avfilter_graph_free(&graph);
    av_frame_free(&frame);
  }
};

MosaicFilter::MosaicFilter() = default;
MosaicFilter::~MosaicFilter() = default;

namespace {

// A font path the filter graph can hold as it is, in quotes.
bool PlainPath(const std::string &path) {
  return path.find_first_of("\\:',;[]%") == std::string::npos;
}

}  // namespace

bool MosaicFilter::open(const MosaicConfig &config) {
  state_ = std::make_unique<State>();
  State &s = *state_;
  const int cells = config.grid * config.grid;
  if (config.grid < 1 || config.input_sizes.empty() || static_cast<int>(config.input_sizes.size()) > cells ||
      config.cell_width <= 0 || config.cell_height <= 0) {
    error_ = "bad mosaic layout";
    return false;
  }
  s.graph = avfilter_graph_alloc();
  s.frame = av_frame_alloc();
  if (!s.graph || !s.frame) {
    error_ = "out of memory";
    return false;
  }
  s.graph->nb_threads = 1;
  // Cells without a camera get a black input of the cell's size.
  s.sizes = config.input_sizes;
  while (static_cast<int>(s.sizes.size()) < cells) s.sizes.emplace_back(config.cell_width, config.cell_height);
  const AVFilter *buffer = avfilter_get_by_name("buffer"), *sink = avfilter_get_by_name("buffersink");
  if (!buffer || !sink || !avfilter_get_by_name("xstack")) {
    error_ = "this FFmpeg lacks the buffer, buffersink or xstack filter";
    return false;
  }
  std::string graph_text, stack_inputs, layout;
  for (int i = 0; i < cells; ++i) {
    const auto [w, h] = s.sizes[static_cast<size_t>(i)];
    const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                             ":pix_fmt=yuv420p:time_base=1/1000000:pixel_aspect=1/1";
    AVFilterContext *src = nullptr;
    int err = avfilter_graph_create_filter(&src, buffer, ("in" + std::to_string(i)).c_str(), args.c_str(), nullptr,
                                           s.graph);
    if (err < 0) {
      error_ = AvError("cannot make a mosaic input", err);
      return false;
    }
    s.sources.push_back(src);
    I420Picture black;
    black.allocate(w, h);
    std::fill(black.y.begin(), black.y.end(), 16);  // video black
    s.black.push_back(std::move(black));
    const std::string n = std::to_string(i);
    graph_text += "[in" + n + "]scale=" + std::to_string(config.cell_width) + ":" + std::to_string(config.cell_height);
    // The path goes into the graph text without escaping, so one with special characters means no
    // labels, as an empty one does. drawtext reads the frame's tavro_label metadata, which lets
    // the text change from picture to picture without a new graph.
    if (PlainPath(config.font_file) && !config.font_file.empty() && i < static_cast<int>(config.input_sizes.size()))
      graph_text += ",drawtext=fontfile='" + config.font_file +
                    "':text='%{metadata\\:tavro_label}':x=4:y=h-th-4:fontsize=" +
                    std::to_string(std::max(10, config.cell_height / 14)) +
                    ":fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=2";
    graph_text += "[c" + n + "];";
    stack_inputs += "[c" + n + "]";
    if (!layout.empty()) layout += "|";
    // The cell's top left corner as x_y, row by row: for a grid of 2 with 320x240 cells the layout
    // is 0_0|320_0|0_240|320_240.
    layout += std::to_string(i % config.grid * config.cell_width) + "_" +
              std::to_string(i / config.grid * config.cell_height);
  }
  // xstack needs at least two inputs, so a grid of 1 goes through the null filter, which passes
  // frames on unchanged.
  graph_text += stack_inputs + (cells > 1 ? "xstack=inputs=" + std::to_string(cells) + ":layout=" + layout : "null") +
                ",format=yuv420p[out]";
  int err = avfilter_graph_create_filter(&s.sink, sink, "out", nullptr, nullptr, s.graph);
  if (err < 0) {
    error_ = AvError("cannot make the mosaic output", err);
    return false;
  }
  // The graph's open ends: each source's output and the sink's input.
  AVFilterInOut *outputs = nullptr, *inputs = avfilter_inout_alloc();
  // Goes backwards because entries are put in front, which leaves in0 at the head. The names must
  // match the [in0], [in1] labels in the graph text.
  for (int i = cells - 1; i >= 0; --i) {
    AVFilterInOut *o = avfilter_inout_alloc();
    if (!o) break;
    o->name = av_strdup(("in" + std::to_string(i)).c_str());
    o->filter_ctx = s.sources[static_cast<size_t>(i)];
    o->pad_idx = 0;
    o->next = outputs;
    outputs = o;
  }
  if (inputs) {
    inputs->name = av_strdup("out");
    inputs->filter_ctx = s.sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
  }
  err = inputs && outputs ? avfilter_graph_parse_ptr(s.graph, graph_text.c_str(), &inputs, &outputs, nullptr)
                          : AVERROR(ENOMEM);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (err >= 0) err = avfilter_graph_config(s.graph, nullptr);
  if (err < 0) {
    error_ = AvError("cannot set up the mosaic filters", err);
    return false;
  }
  return true;
}

bool MosaicFilter::compose(const std::vector<const I420Picture *> &pictures, const std::vector<std::string> &labels,
                           I420Picture &out) {
  if (!state_ || !state_->sink) {
    error_ = "mosaic not open";
    return false;
  }
  State &s = *state_;
  // xstack needs a frame from each input before it gives one, so no source may be skipped.
  for (size_t i = 0; i < s.sources.size(); ++i) {
    const I420Picture *p = i < pictures.size() ? pictures[i] : nullptr;
    // A source was set up for one size, so a picture of another size is replaced by black.
    if (!p || p->width != s.sizes[i].first || p->height != s.sizes[i].second) p = &s.black[i];
    AVFrame *f = s.frame;
    // The graph may still hold references to the last buffer, so the frame is given a fresh one
    // instead of being overwritten.
    av_frame_unref(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = p->width;
    f->height = p->height;
    int err = av_frame_get_buffer(f, 0);
    if (err < 0) {
      error_ = AvError("cannot allocate a picture", err);
      return false;
    }
    const int cw = p->width / 2, ch = p->height / 2;
    av_image_copy_plane(f->data[0], f->linesize[0], p->y.data(), p->width, p->width, p->height);
    av_image_copy_plane(f->data[1], f->linesize[1], p->u.data(), cw, cw, ch);
    av_image_copy_plane(f->data[2], f->linesize[2], p->v.data(), cw, cw, ch);
    f->pts = s.pts;
    if (i < labels.size()) av_dict_set(&f->metadata, "tavro_label", labels[i].c_str(), 0);
    err = av_buffersrc_add_frame_flags(s.sources[i], f, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (err < 0) {
      error_ = AvError("the mosaic refused a picture", err);
      return false;
    }
  }
  // 40000 units of the 1/1000000 time base are 0.04 s. The step comes after the loop, so all cells
  // of one call share a pts.
  s.pts += 40000;
  AVFrame *f = s.frame;
  av_frame_unref(f);
  const int err = av_buffersink_get_frame(s.sink, f);
  if (err < 0) {
    error_ = AvError("the mosaic gave no picture", err);
    return false;
  }
  out.allocate(f->width, f->height);
  const int cw = f->width / 2, ch = f->height / 2;
  // Copied plane by plane because FFmpeg's rows may be padded, while the I420 rows are packed.
  av_image_copy_plane(out.y.data(), f->width, f->data[0], f->linesize[0], f->width, f->height);
  av_image_copy_plane(out.u.data(), cw, f->data[1], f->linesize[1], cw, ch);
  av_image_copy_plane(out.v.data(), cw, f->data[2], f->linesize[2], cw, ch);
  av_frame_unref(f);
  return true;
}

}  // namespace tavro::platform
