#pragma once
// The two sprite paths the BB_HGQ panel and its bands share (below the equipment image
// folder): the picture of every visible on/off switch, and the placeholder of the
// widgets that hold a parameter but are never shown.
namespace hgqimages
{
constexpr const char* switchSprite = "BB_HGQ/button_2f.png";
constexpr const char* hiddenSprite = "BB_HGQ/hidden.png";
}
