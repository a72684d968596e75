// The built-in texts: fourteen tables searched in order when the loaded
// language file lacks a key. Texts are kept exactly as the program has always
// shown them, including the full-width characters, trailing blanks and the
// texts of DvrKeyCh2 to DvrKeyCh4 and DvrKeyChAll that do not match their keys.
#include "ui/LangTables.h"

namespace {

// status texts
const BuiltInText kTable1[] = {
    {"StReady", u"READY"},
    {"StPlay", u"再生"},
    {"StPlayR", u"逆再生"},
    {"StStop", u"停止"},
    {"StPause", u"一時停止"},
    {"StStepF", u"コマ送り"},
    {"StStepR", u"コマ戻し"},
    {"StSearch", u"サーチ"},
};

// modes and menu items
const BuiltInText kTable2[] = {
    {"ModePlayer", u"プレイヤー(&P)"},
    {"ModeClient", u"クライアント(&L)"},
    {"ModeViewer", u"Viewer"},
    {"PopOpenFile", u"&ファイルを開く．．． \tCtrl+O"},
    {"PopOpenDisk", u"ディスクを開く．．．"},
    {"PopOpenNet", u"&Connect..."},
    {"PopCloseFile", u"ファイルを閉じる"},
    {"PopShowTime", u"時間表示"},
    {"PopAlwaysOnTop", u"常に手前に表示"},
    {"PopPlayback", u"再生"},
    {"PopPlay", u"再生"},
    {"PopPlayR", u"巻戻し"},
    {"PopPause", u"一時停止"},
    {"PopPlayFF", u"早送り"},
    {"PopPlayFR", u"早戻し"},
    {"PopPlayStepF", u"コマ送り"},
    {"PopPlayStepR", u"コマ戻し"},
    {"PopScNormal", u"標準サイズ"},
    {"PopScMaximize", u"最大化"},
    {"PopAspect", u"画面表示解像度"},
    {"Pop640x448", u"640x448"},
    {"Pop640x544", u"640x544"},
    {"PopScSplitMode", u"表示画面"},
    {"PopScSplit1", u"単一画面"},
    {"PopScSplit4", u"４分割画面"},
    {"PopScSplit9", u"9分割画面"},
    {"PopScSplit16", u"16分割画面"},
    {"PopMarkCapture", u"Capture"},
    {"PopMarkIn", u"Mark &In"},
    {"PopMarkOut", u"Mark &Out"},
    {"PopMarkExport", u"&Export"},
    {"PopOptions", u"オプション．．．"},
    {"PopAbout", u"バージョン情報 \tF10"},
    {"PopGps", u"GPS Map"},
    {"PopLanguage", u"Language"},
    {"PopExit", u"閉じる \tAlt+F4"},
};

// version block
const BuiltInText kTable3[] = {
    {"ProductName", u""},
    {"Version", u"バージョン:"},
    {"Copyright1", u""},
    {"Copyright2", u""},
};

// mouse remote control
const BuiltInText kTable4[] = {
    {"MouseGroupBox", u"Mouse Remote Control"},
    {"MouseDisable", u"Disable"},
    {"MouseHidden", u"Enable && Hidden cusor on DVR side"},
    {"MouseDisplay", u"Enable && Display cusor on DVR side"},
};

// codec choice
const BuiltInText kTable5[] = {
    {"MSVideo1Codec", u"Use Microsoft Video 1 Codec"},
    {"CodecOption", u"Use Codec"},
};

// main-window descriptions
const BuiltInText kTable6[] = {
    {"DesOpen", u"開く"},
    {"DesCapture", u"静止画保存"},
    {"DesVolume", u"音量"},
    {"DesMinimize", u"最小化"},
    {"DesMaximize", u"最大化"},
    {"DesPlayer", u"Player"},
    {"DesViewer", u"Viewer"},
    {"DesNetViewer", u"NetViewer"},
    {"DesSaveAVI", u"AVI保存開始"},
    {"DesStopAVI", u"AVI保存停止"},
    {"DesMuteOnOff", u"消音　オン／オフ"},
    {"DesConnect", u"Connect"},
    {"DesDisconnect", u"Disconnect"},
};

// key names
const BuiltInText kTable7[] = {
    {"KeyCh1", u"カメラ 1"},
    {"KeyCh2", u"カメラ 2"},
    {"KeyCh3", u"カメラ 3"},
    {"KeyCh4", u"カメラ 4"},
    {"KeyCh5", u"カメラ 5"},
    {"KeyCh6", u"カメラ 6"},
    {"KeyCh7", u"カメラ 7"},
    {"KeyCh8", u"カメラ 8"},
    {"KeyCh9", u"カメラ 9"},
    {"KeyCh10", u"カメラ 10"},
    {"KeyCh11", u"カメラ 11"},
    {"KeyCh12", u"カメラ 12"},
    {"KeyCh13", u"カメラ 13"},
    {"KeyCh14", u"カメラ 14"},
    {"KeyCh15", u"カメラ 15"},
    {"KeyCh16", u"カメラ 16"},
    {"KeySpeedNormal", u"Speed Normal"},
    {"KeySpeedUp", u"Speed Up"},
    {"KeySpeedDown", u"Speed Down"},
    {"KeyVolumeUp", u"ボリュームアップ"},
    {"KeyVolumeDown", u"ボリュームダウン"},
};

// recorder key names
const BuiltInText kTable8[] = {
    {"DvrKeyPause", u"一時停止"},
    {"DvrKeyPlay", u"再生"},
    {"DvrKeyPlayFR", u"戻し"},
    {"DvrKeyPlayFF", u"早送り"},
    {"DvrKeyStop", u"停止"},
    {"DvrKeyRec", u"録画"},
    {"DvrKeyCh1", u"カメラ 1"},
    {"DvrKeyCh2", u"カメラ 9"},
    {"DvrKeyCh3", u"４分割画面"},
    {"DvrKeyCh4", u"Split 9"},
    {"DvrKeyCh5", u"カメラ 5"},
    {"DvrKeyCh6", u"カメラ 6"},
    {"DvrKeyCh7", u"カメラ 7"},
    {"DvrKeyCh8", u"カメラ 8"},
    {"DvrKeyCh9", u"カメラ 9"},
    {"DvrKeyChAll", u"Split 16"},
    {"DvrKeySeq", u"Sequence"},
    {"DvrKeySplit4", u"４分割画面"},
    {"DvrKeyMenu", u"メニュー"},
    {"DvrKeyUp", u"上"},
    {"DvrKeyDown", u"下"},
    {"DvrKeySelect", u"選択"},
};

// error texts
const BuiltInText kTable9[] = {
    {"ErrDisconnectServer", u"Disconnected by server."},
    {"ErrTooManyClient", u"Too many client."},
    {"ErrIncorrectPwd", u"Incorrect password."},
    {"ErrBadNetwork", u"Bad network"},
    {"ErrNoResponse", u"No response server."},
    {"ErrSocketFail", u"Windows socket initialization failed."},
};

// system texts
const BuiltInText kTable10[] = {
    {"SysOk", u"OK"},
    {"SysCancel", u"キャンセル"},
    {"SysRecDone", u"完了"},
    {"SysExportDone", u"Export Complete"},
    {"SysInetEnhance", u"Internet low speed?"},
    {"SysFindFolder", u"Find Folder"},
    {"SysSelectFolder", u"Select Folder"},
    {"SysLoginDvr", u"Connecting the DVR"},
    {"SysOpenDisk", u"Open physical disk"},
    {"SysAboutBox", u"About Viewer (&A)..."},
    {"SysConnecting", u"&Connect..."},
    {"SysDisconnecting", u"&Disconnect..."},
    {"SysLocalRec", u"Local Recording"},
    {"SysLocalStartRec", u"Start Local Recording"},
    {"SysLocalStopRec", u"Stop Local Recording"},
};

// dialog titles
const BuiltInText kTable11[] = {
    {"DesTitleSelectDisk", u"Disk Select"},
    {"DesTitleLogin", u"Login"},
    {"DesTitleExportAvi", u"AVIに変換"},
    {"DesTitleOption", u"オプション"},
    {"DesTitleNetOption", u"Network Options"},
    {"DesTitleAbout", u"バージョン情報 "},
};

// dialog items
const BuiltInText kTable12[] = {
    {"DesItemLogin", u"Login"},
    {"DesItemSelectDvr", u"Select DVR"},
    {"DesItemUseDynamic", u"Use dynamic ip service"},
    {"DesItemIpAddress", u"IP address:"},
    {"DesItemIp", u"IP:"},
    {"DesItemPort", u"Port:"},
    {"DesItemAccount", u"Account"},
    {"DesItemPwd", u"Password:"},
    {"DesItemZpdr", u"Config ZPDR..."},
    {"DesItemAutoReconnect", u"Auto Reconnection (&C)"},
    {"DesItemDdns", u"DDNS configuration"},
    {"DesItemConnectTimeout", u"Connection Timeout:"},
    {"DesItemDvrControl", u"Dvr Control"},
    {"DesItemEdit", u"Edit  "},
    {"DesItemSelecting", u"Select..."},
    {"DesItemOpenEvent", u"Open Events"},
    {"DesItemProgress", u"&Progress"},
    {"DesItemProgress1", u"Progress1"},
    {"DesItemCompression", u"&Compression"},
    {"DesItemInFile", u"&Input File"},
    {"DesItemOutFile", u"&Output File"},
    {"DesItemExportCh", u"&Export Channel"},
    {"DesItemRecord", u"Record"},
    {"DesItemRecPath", u"Path for recording file"},
    {"DesItemAudio", u"Audio"},
    {"DesItemSec", u"sec"},
    {"DesItemAvi", u"変換 ( AVI形式)"},
};

// general option items
const BuiltInText kTable13[] = {
    {"DesItemGeneral", u"全般"},
    {"DesItemBrowse", u"参照．．．"},
    {"DesItemRepeat", u"リピート再生 (&R)"},
    {"DesItemCapPath", u"静止画の保存先"},
    {"DesItemDDraw", u"Use DirectDraw"},
    {"DesItemShowTime", u"日時表示"},
    {"DesItemShowTimeFmt", u"On screen display date/time format"},
    {"DesItemAviPath", u"AVIの保存先"},
};

// language names
const BuiltInText kTable14[] = {
    {"LangEng", u"English"},
    {"LangCht", u"繁體中文"},
    {"LangJpn", u"日本語"},
};

}  // namespace

// The order of the rows is the search order of CLangManager::GetDefaultText, so moving a table
// changes which text wins if two tables share a key. The counts come from sizeof, so a row added
// to a table above is found without further edits; this works only here, where the arrays are
// complete types. A new table needs a row here and a higher kBuiltInTableCount in the header: an
// excess row does not compile, and a count raised alone leaves a row with count 0 that the search
// passes over. Empty texts such as ProductName's count as no answer.
const BuiltInTable kBuiltInTables[kBuiltInTableCount] = {
    {kTable1, sizeof kTable1 / sizeof kTable1[0]},
    {kTable2, sizeof kTable2 / sizeof kTable2[0]},
    {kTable3, sizeof kTable3 / sizeof kTable3[0]},
    {kTable4, sizeof kTable4 / sizeof kTable4[0]},
    {kTable5, sizeof kTable5 / sizeof kTable5[0]},
    {kTable6, sizeof kTable6 / sizeof kTable6[0]},
    {kTable7, sizeof kTable7 / sizeof kTable7[0]},
    {kTable8, sizeof kTable8 / sizeof kTable8[0]},
    {kTable9, sizeof kTable9 / sizeof kTable9[0]},
    {kTable10, sizeof kTable10 / sizeof kTable10[0]},
    {kTable11, sizeof kTable11 / sizeof kTable11[0]},
    {kTable12, sizeof kTable12 / sizeof kTable12[0]},
    {kTable13, sizeof kTable13 / sizeof kTable13[0]},
    {kTable14, sizeof kTable14 / sizeof kTable14[0]},
};
