#pragma once
// The units and chains of a test server's grant, from the few fields the rack tests set.
#include "ClientAudioIntf.pb.h"

#include <initializer_list>

namespace pwtest
{
inline ClientAudio::equip_info equipInfo(int id, const char* model, const char* shortName, const char* longName,
                                         const char* category, int channels = 2)
{
    ClientAudio::equip_info u;
    u.set_model(model);
    u.set_short_name(shortName);
    u.set_long_name(longName);
    u.set_category(category);
    u.set_manufacturer("Maker");
    u.set_converter("AD/DA 1");
    u.set_equip_id(id);
    u.set_num_channels(channels);
    u.set_channel_layout(channels == 1 ? 1 : 2);
    u.set_num_meters(2);
    u.set_enabled(true);
    return u;
}

// A chain of one position per unit (left = right).
inline ClientAudio::chain_info chainInfo(int id, const char* name, std::initializer_list<int> units)
{
    ClientAudio::chain_info chain;
    chain.set_chain_id(id);
    chain.set_name(name);
    for (int unit : units)
    {
        auto* row = chain.add_rows();
        row->set_left(unit);
        row->set_right(unit);
    }
    return chain;
}
}
