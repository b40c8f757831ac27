# The JUCE modules every library, plug-in, tool and test links, compiled once into
# one static library. The plug-ins' own wrapper code (juce_audio_plugin_client) is
# compiled per plug-in by juce_add_plugin; everything else comes from here.

pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
    libpng libjpeg flac vorbis vorbisenc vorbisfile ogg zlib libcurl
    alsa freetype2 fontconfig x11 xext xinerama xrandr xcursor xrender)

add_library(pw_juce STATIC)
target_link_libraries(pw_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_cryptography
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_audio_utils
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::JUCE_SYSLIBS
        Threads::Threads
        ${CMAKE_DL_LIBS})

target_compile_definitions(pw_juce
    PUBLIC
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_WEB_BROWSER=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_USE_XRANDR=1
        JUCE_USE_XINERAMA=1
        JUCE_USE_XCURSOR=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        $<TARGET_PROPERTY:pw_juce,COMPILE_DEFINITIONS>)

# Consumers see the module headers with the same settings the modules were built with.
target_include_directories(pw_juce INTERFACE $<TARGET_PROPERTY:pw_juce,INCLUDE_DIRECTORIES>)
set_target_properties(pw_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
