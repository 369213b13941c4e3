#include "data/services/media_libraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <mpv/client.h>
#include <mpv/render.h>
}

#include <QDebug>

#include <dlfcn.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace {

struct MediaSymbol;

struct MediaLibrary {
    const char *const *names; // tried in order
    std::once_flag once;
    void *handle = nullptr;
    MediaSymbol *symbols = nullptr; // every function the program calls, looked up at open
};

// One function of a library. All are looked up on the thread that opens the library: a lookup
// takes the dynamic loader's lock, which a thread loading other libraries holds for as long as
// that takes, and the UI thread must not wait for it on a first call.
struct MediaSymbol {
    MediaSymbol(MediaLibrary &lib, const char *symbolName) : name(symbolName), next(lib.symbols)
    {
        lib.symbols = this;
    }
    const char *name;
    MediaSymbol *next;
    void *address = nullptr;
};

const char *const kMpvNames[] = {"libmpv.so.2", "libmpv.so.1", nullptr};
const char *const kAvutilNames[] = {"libavutil.so.57", nullptr};
const char *const kAvcodecNames[] = {"libavcodec.so.59", nullptr};
const char *const kAvformatNames[] = {"libavformat.so.59", nullptr};
const char *const kSwresampleNames[] = {"libswresample.so.4", nullptr};

MediaLibrary g_mpv {kMpvNames, {}, nullptr};
MediaLibrary g_avutil {kAvutilNames, {}, nullptr};
MediaLibrary g_avcodec {kAvcodecNames, {}, nullptr};
MediaLibrary g_avformat {kAvformatNames, {}, nullptr};
MediaLibrary g_swresample {kSwresampleNames, {}, nullptr};

void *openLibrary(MediaLibrary &lib)
{
    std::call_once(lib.once, [&lib] {
        for (const char *const *n = lib.names; *n && !lib.handle; ++n)
            lib.handle = dlopen(*n, RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) {
            qWarning().noquote() << "[media] cannot open" << lib.names[0] << ":" << dlerror();
            return;
        }
        for (MediaSymbol *s = lib.symbols; s; s = s->next)
            s->address = dlsym(lib.handle, s->name);
    });
    return lib.handle;
}

// The library's own function of that symbol; null when the library is missing.
template<typename Fn> Fn *resolve(MediaLibrary &lib, const MediaSymbol &symbol)
{
    return openLibrary(lib) ? reinterpret_cast<Fn *>(symbol.address) : nullptr;
}

// Calls the library's function, or gives `failed` when it cannot be had. Each function the
// program calls is declared before with MORVEX_MEDIA_SYMBOL.
#define MORVEX_MEDIA_SYMBOL(lib, name) MediaSymbol g_symbol_##name(lib, #name);
#define MORVEX_MEDIA_CALL(lib, name, failed, ...)                                                  \
    do {                                                                                           \
        auto *const fn = resolve<decltype(::name)>(lib, g_symbol_##name);                          \
        if (!fn)                                                                                   \
            return failed;                                                                         \
        return fn(__VA_ARGS__);                                                                    \
    } while (false)

constexpr int kUnavailable = -ENOSYS;

MORVEX_MEDIA_SYMBOL(g_mpv, mpv_command_async)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_command_ret)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_create)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_create_client)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_destroy)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_error_string)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_free)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_free_node_contents)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_get_property)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_get_property_string)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_hook_add)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_hook_continue)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_initialize)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_observe_property)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_render_context_create)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_render_context_free)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_render_context_render)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_render_context_set_update_callback)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_render_context_update)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_set_option_string)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_set_property_async)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_set_property_string)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_set_wakeup_callback)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_terminate_destroy)
MORVEX_MEDIA_SYMBOL(g_mpv, mpv_wait_event)
MORVEX_MEDIA_SYMBOL(g_avutil, av_channel_layout_compare)
MORVEX_MEDIA_SYMBOL(g_avutil, av_channel_layout_copy)
MORVEX_MEDIA_SYMBOL(g_avutil, av_channel_layout_uninit)
MORVEX_MEDIA_SYMBOL(g_avutil, av_dict_free)
MORVEX_MEDIA_SYMBOL(g_avutil, av_dict_set)
MORVEX_MEDIA_SYMBOL(g_avutil, av_frame_alloc)
MORVEX_MEDIA_SYMBOL(g_avutil, av_frame_free)
MORVEX_MEDIA_SYMBOL(g_avutil, av_frame_unref)
MORVEX_MEDIA_SYMBOL(g_avutil, av_log_set_level)
MORVEX_MEDIA_SYMBOL(g_avcodec, av_packet_alloc)
MORVEX_MEDIA_SYMBOL(g_avcodec, av_packet_free)
MORVEX_MEDIA_SYMBOL(g_avcodec, av_packet_unref)
MORVEX_MEDIA_SYMBOL(g_avcodec, avcodec_alloc_context3)
MORVEX_MEDIA_SYMBOL(g_avcodec, avcodec_free_context)
MORVEX_MEDIA_SYMBOL(g_avcodec, avcodec_flush_buffers)
MORVEX_MEDIA_SYMBOL(g_avcodec, avcodec_open2)
MORVEX_MEDIA_SYMBOL(g_avcodec, avcodec_parameters_to_context)
MORVEX_MEDIA_SYMBOL(g_avcodec, avcodec_receive_frame)
MORVEX_MEDIA_SYMBOL(g_avcodec, avcodec_send_packet)
MORVEX_MEDIA_SYMBOL(g_avformat, av_find_best_stream)
MORVEX_MEDIA_SYMBOL(g_avformat, av_find_input_format)
MORVEX_MEDIA_SYMBOL(g_avformat, av_read_frame)
MORVEX_MEDIA_SYMBOL(g_avformat, av_seek_frame)
MORVEX_MEDIA_SYMBOL(g_avformat, avformat_close_input)
MORVEX_MEDIA_SYMBOL(g_avformat, avformat_find_stream_info)
MORVEX_MEDIA_SYMBOL(g_avformat, avformat_open_input)
MORVEX_MEDIA_SYMBOL(g_swresample, swr_alloc_set_opts2)
MORVEX_MEDIA_SYMBOL(g_swresample, swr_convert)
MORVEX_MEDIA_SYMBOL(g_swresample, swr_free)
MORVEX_MEDIA_SYMBOL(g_swresample, swr_get_out_samples)
MORVEX_MEDIA_SYMBOL(g_swresample, swr_init)

} // namespace

namespace morvex {

void preloadMediaLibraries()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            for (MediaLibrary *lib : {&g_avutil, &g_swresample, &g_avcodec, &g_avformat, &g_mpv})
                openLibrary(*lib);
        }).detach();
    });
}

} // namespace morvex

extern "C" {

// ---- libmpv ---------------------------------------------------------------------------------

int mpv_command_async(mpv_handle *ctx, uint64_t reply_userdata, const char **args)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_command_async, kUnavailable, ctx, reply_userdata, args);
}
int mpv_command_ret(mpv_handle *ctx, const char **args, mpv_node *result)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_command_ret, kUnavailable, ctx, args, result);
}
mpv_handle *mpv_create(void)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_create, nullptr);
}
mpv_handle *mpv_create_client(mpv_handle *ctx, const char *name)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_create_client, nullptr, ctx, name);
}
void mpv_destroy(mpv_handle *ctx)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_destroy, , ctx);
}
const char *mpv_error_string(int error)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_error_string, "the media player library is not available", error);
}
void mpv_free(void *data)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_free, , data);
}
void mpv_free_node_contents(mpv_node *node)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_free_node_contents, , node);
}
int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_get_property, kUnavailable, ctx, name, format, data);
}
char *mpv_get_property_string(mpv_handle *ctx, const char *name)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_get_property_string, nullptr, ctx, name);
}
int mpv_hook_add(mpv_handle *ctx, uint64_t reply_userdata, const char *name, int priority)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_hook_add, kUnavailable, ctx, reply_userdata, name, priority);
}
int mpv_hook_continue(mpv_handle *ctx, uint64_t id)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_hook_continue, kUnavailable, ctx, id);
}
int mpv_initialize(mpv_handle *ctx)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_initialize, kUnavailable, ctx);
}
int mpv_observe_property(mpv_handle *mpv, uint64_t reply_userdata, const char *name,
                         mpv_format format)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_observe_property, kUnavailable, mpv, reply_userdata, name, format);
}
int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_render_context_create, kUnavailable, res, mpv, params);
}
void mpv_render_context_free(mpv_render_context *ctx)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_render_context_free, , ctx);
}
int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_render_context_render, kUnavailable, ctx, params);
}
void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback,
                                            void *callback_ctx)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_render_context_set_update_callback, , ctx, callback, callback_ctx);
}
uint64_t mpv_render_context_update(mpv_render_context *ctx)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_render_context_update, 0, ctx);
}
int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_set_option_string, kUnavailable, ctx, name, data);
}
int mpv_set_property_async(mpv_handle *ctx, uint64_t reply_userdata, const char *name,
                           mpv_format format, void *data)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_set_property_async, kUnavailable, ctx, reply_userdata, name,
                      format, data);
}
int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_set_property_string, kUnavailable, ctx, name, data);
}
void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_set_wakeup_callback, , ctx, cb, d);
}
void mpv_terminate_destroy(mpv_handle *ctx)
{
    MORVEX_MEDIA_CALL(g_mpv, mpv_terminate_destroy, , ctx);
}
mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout)
{
    // Only reached with a handle, which only an open library gives.
    static mpv_event none {};
    MORVEX_MEDIA_CALL(g_mpv, mpv_wait_event, &none, ctx, timeout);
}

// ---- FFmpeg ---------------------------------------------------------------------------------

int av_channel_layout_compare(const AVChannelLayout *chl, const AVChannelLayout *chl1)
{
    MORVEX_MEDIA_CALL(g_avutil, av_channel_layout_compare, kUnavailable, chl, chl1);
}
int av_channel_layout_copy(AVChannelLayout *dst, const AVChannelLayout *src)
{
    MORVEX_MEDIA_CALL(g_avutil, av_channel_layout_copy, kUnavailable, dst, src);
}
void av_channel_layout_uninit(AVChannelLayout *channel_layout)
{
    MORVEX_MEDIA_CALL(g_avutil, av_channel_layout_uninit, , channel_layout);
}
void av_dict_free(AVDictionary **m)
{
    MORVEX_MEDIA_CALL(g_avutil, av_dict_free, , m);
}
int av_dict_set(AVDictionary **pm, const char *key, const char *value, int flags)
{
    MORVEX_MEDIA_CALL(g_avutil, av_dict_set, kUnavailable, pm, key, value, flags);
}
AVFrame *av_frame_alloc(void)
{
    MORVEX_MEDIA_CALL(g_avutil, av_frame_alloc, nullptr);
}
void av_frame_free(AVFrame **frame)
{
    MORVEX_MEDIA_CALL(g_avutil, av_frame_free, , frame);
}
void av_frame_unref(AVFrame *frame)
{
    MORVEX_MEDIA_CALL(g_avutil, av_frame_unref, , frame);
}
void av_log_set_level(int level)
{
    MORVEX_MEDIA_CALL(g_avutil, av_log_set_level, , level);
}
AVPacket *av_packet_alloc(void)
{
    MORVEX_MEDIA_CALL(g_avcodec, av_packet_alloc, nullptr);
}
void av_packet_free(AVPacket **pkt)
{
    MORVEX_MEDIA_CALL(g_avcodec, av_packet_free, , pkt);
}
void av_packet_unref(AVPacket *pkt)
{
    MORVEX_MEDIA_CALL(g_avcodec, av_packet_unref, , pkt);
}
AVCodecContext *avcodec_alloc_context3(const AVCodec *codec)
{
    MORVEX_MEDIA_CALL(g_avcodec, avcodec_alloc_context3, nullptr, codec);
}
void avcodec_free_context(AVCodecContext **avctx)
{
    MORVEX_MEDIA_CALL(g_avcodec, avcodec_free_context, , avctx);
}
void avcodec_flush_buffers(AVCodecContext *avctx)
{
    MORVEX_MEDIA_CALL(g_avcodec, avcodec_flush_buffers, , avctx);
}
int avcodec_open2(AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options)
{
    MORVEX_MEDIA_CALL(g_avcodec, avcodec_open2, kUnavailable, avctx, codec, options);
}
int avcodec_parameters_to_context(AVCodecContext *codec, const AVCodecParameters *par)
{
    MORVEX_MEDIA_CALL(g_avcodec, avcodec_parameters_to_context, kUnavailable, codec, par);
}
int avcodec_receive_frame(AVCodecContext *avctx, AVFrame *frame)
{
    MORVEX_MEDIA_CALL(g_avcodec, avcodec_receive_frame, kUnavailable, avctx, frame);
}
int avcodec_send_packet(AVCodecContext *avctx, const AVPacket *avpkt)
{
    MORVEX_MEDIA_CALL(g_avcodec, avcodec_send_packet, kUnavailable, avctx, avpkt);
}
int av_find_best_stream(AVFormatContext *ic, enum AVMediaType type, int wanted_stream_nb,
                        int related_stream, const AVCodec **decoder_ret, int flags)
{
    MORVEX_MEDIA_CALL(g_avformat, av_find_best_stream, kUnavailable, ic, type, wanted_stream_nb,
                      related_stream, decoder_ret, flags);
}
const AVInputFormat *av_find_input_format(const char *short_name)
{
    MORVEX_MEDIA_CALL(g_avformat, av_find_input_format, nullptr, short_name);
}
int av_read_frame(AVFormatContext *s, AVPacket *pkt)
{
    MORVEX_MEDIA_CALL(g_avformat, av_read_frame, kUnavailable, s, pkt);
}
int av_seek_frame(AVFormatContext *s, int stream_index, int64_t timestamp, int flags)
{
    MORVEX_MEDIA_CALL(g_avformat, av_seek_frame, kUnavailable, s, stream_index, timestamp, flags);
}
void avformat_close_input(AVFormatContext **s)
{
    MORVEX_MEDIA_CALL(g_avformat, avformat_close_input, , s);
}
int avformat_find_stream_info(AVFormatContext *ic, AVDictionary **options)
{
    MORVEX_MEDIA_CALL(g_avformat, avformat_find_stream_info, kUnavailable, ic, options);
}
int avformat_open_input(AVFormatContext **ps, const char *url, const AVInputFormat *fmt,
                        AVDictionary **options)
{
    MORVEX_MEDIA_CALL(g_avformat, avformat_open_input, kUnavailable, ps, url, fmt, options);
}
int swr_alloc_set_opts2(struct SwrContext **ps, AVChannelLayout *out_ch_layout,
                        enum AVSampleFormat out_sample_fmt, int out_sample_rate,
                        AVChannelLayout *in_ch_layout, enum AVSampleFormat in_sample_fmt,
                        int in_sample_rate, int log_offset, void *log_ctx)
{
    MORVEX_MEDIA_CALL(g_swresample, swr_alloc_set_opts2, kUnavailable, ps, out_ch_layout,
                      out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate,
                      log_offset, log_ctx);
}
int swr_convert(struct SwrContext *s, uint8_t **out, int out_count, const uint8_t **in,
                int in_count)
{
    MORVEX_MEDIA_CALL(g_swresample, swr_convert, kUnavailable, s, out, out_count, in, in_count);
}
void swr_free(struct SwrContext **s)
{
    MORVEX_MEDIA_CALL(g_swresample, swr_free, , s);
}
int swr_get_out_samples(struct SwrContext *s, int in_samples)
{
    MORVEX_MEDIA_CALL(g_swresample, swr_get_out_samples, kUnavailable, s, in_samples);
}
int swr_init(struct SwrContext *s)
{
    MORVEX_MEDIA_CALL(g_swresample, swr_init, kUnavailable, s);
}

} // extern "C"
