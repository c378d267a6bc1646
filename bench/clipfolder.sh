# Sourced by the benchmarks: makes "$1/clips" hold $2 hard links of one small MXF
# clip, and warms the page cache and FFprobe's libraries so every run that
# follows starts alike.  Needs $ffmpeg and $ffprobe.
make_clip_folder() {
    local work=$1 count=$2 i
    "$ffmpeg" -hide_banner -nostdin -loglevel error -y \
        -f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 \
        -map 0:v -map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 2M -c:a pcm_s24le \
        -timecode 10:00:00:00 -f mxf "$work/source.mxf"
    mkdir "$work/clips"
    for i in $(seq -w 1 "$count"); do ln "$work/source.mxf" "$work/clips/Clip$i.mxf"; done
    "$ffprobe" -v error -print_format json -show_format -show_streams "$work/source.mxf" >/dev/null
}
