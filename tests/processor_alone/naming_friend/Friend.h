// Not compiled: the name check's own test reads it, and must refuse the folder for the friend
// below (the comment's mention of VantrelAudioProcessorEditor alone would not count).
class Reached
{
    friend class ::VantrelAudioProcessorEditor;
    int hidden = 0;
};
