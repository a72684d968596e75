#!/usr/bin/env python3
"""Writes the viewer's language files lang_en.xml, lang_zh-tw.xml and lang_jp.xml
into the folder given as the only argument.

Each text is an element named by its key; the keys are grouped by purpose under
the root, in group elements whose names end in "Texts" so that no group is
ever taken for a key. Texts carry "&" before a menu mnemonic ("&&" for a plain ampersand)
and a tab before the shortcut a menu item shows.
"""
import os
import sys
from xml.sax.saxutils import escape

# (group, key, English, Traditional Chinese, Japanese)
TEXTS = [
    ("StatusTexts", "StReady", "READY", "就緒", "準備完了"),
    ("StatusTexts", "StPlay", "Play", "播放", "再生"),
    ("StatusTexts", "StPlayR", "Reverse", "倒轉播放", "逆再生"),
    ("StatusTexts", "StStop", "Stop", "停止", "停止"),
    ("StatusTexts", "StPause", "Pause", "暫停", "一時停止"),
    ("StatusTexts", "StStepF", "Step Forward", "逐格前進", "コマ送り"),
    ("StatusTexts", "StStepR", "Step Backward", "逐格後退", "コマ戻し"),
    ("StatusTexts", "StSearch", "Search", "搜尋", "サーチ"),

    ("MenuTexts", "ModePlayer", "&Player", "播放器(&P)", "プレイヤー(&P)"),
    ("MenuTexts", "ModeClient", "C&lient", "用戶端(&L)", "クライアント(&L)"),
    ("MenuTexts", "ModeViewer", "Viewer", "檢視器", "ビューア"),
    ("MenuTexts", "PopOpenFile", "&Open File...\tCtrl+O", "開啟檔案(&O)...\tCtrl+O", "&ファイルを開く．．． \tCtrl+O"),
    ("MenuTexts", "PopOpenDisk", "Open Disk...", "開啟磁碟...", "ディスクを開く．．．"),
    ("MenuTexts", "PopOpenNet", "&Connect...", "連線(&C)...", "接続(&C)..."),
    ("MenuTexts", "PopCloseFile", "&Close File\tCtrl+C", "關閉檔案(&C)\tCtrl+C", "ファイルを閉じる\tCtrl+C"),
    ("MenuTexts", "PopShowTime", "Show Time", "顯示時間", "時間表示"),
    ("MenuTexts", "PopAlwaysOnTop", "Always on Top", "最上層顯示", "常に手前に表示"),
    ("MenuTexts", "PopPlayback", "Playback", "播放控制", "再生"),
    ("MenuTexts", "PopPlay", "Play", "播放", "再生"),
    ("MenuTexts", "PopPlayR", "Play Backward", "倒轉播放", "巻戻し"),
    ("MenuTexts", "PopPause", "Pause", "暫停", "一時停止"),
    ("MenuTexts", "PopPlayFF", "Fast Forward", "快轉", "早送り"),
    ("MenuTexts", "PopPlayFR", "Fast Reverse", "快速倒轉", "早戻し"),
    ("MenuTexts", "PopPlayStepF", "Step Forward", "逐格前進", "コマ送り"),
    ("MenuTexts", "PopPlayStepR", "Step Backward", "逐格後退", "コマ戻し"),
    ("MenuTexts", "PopScNormal", "Normal Size\tCtrl+F", "標準大小\tCtrl+F", "標準サイズ\tCtrl+F"),
    ("MenuTexts", "PopScMaximize", "Maximize", "最大化", "最大化"),
    ("MenuTexts", "PopAspect", "Video Size", "畫面解析度", "画面表示解像度"),
    ("MenuTexts", "Pop640x448", "640x448", "640x448", "640x448"),
    ("MenuTexts", "Pop640x544", "640x544", "640x544", "640x544"),
    ("MenuTexts", "PopScSplitMode", "Split Screen", "分割畫面", "表示画面"),
    ("MenuTexts", "PopScSplit1", "Single Screen", "單一畫面", "単一画面"),
    ("MenuTexts", "PopScSplit4", "4 Split Screen", "四分割畫面", "４分割画面"),
    ("MenuTexts", "PopScSplit9", "9 Split Screen", "九分割畫面", "9分割画面"),
    ("MenuTexts", "PopScSplit16", "16 Split Screen", "十六分割畫面", "16分割画面"),
    ("MenuTexts", "PopMarkCapture", "Capture", "擷取", "キャプチャ"),
    ("MenuTexts", "PopMarkIn", "Mark &In", "設定起點(&I)", "開始点(&I)"),
    ("MenuTexts", "PopMarkOut", "Mark &Out", "設定終點(&O)", "終了点(&O)"),
    ("MenuTexts", "PopMarkExport", "&Export", "匯出(&E)", "エクスポート(&E)"),
    ("MenuTexts", "PopOptions", "Options...", "選項...", "オプション．．．"),
    ("MenuTexts", "PopAbout", "About...\tF10", "關於...\tF10", "バージョン情報 \tF10"),
    ("MenuTexts", "PopGps", "GPS Map", "GPS 地圖", "GPS マップ"),
    ("MenuTexts", "PopLanguage", "Language", "語言", "言語"),
    ("MenuTexts", "PopExit", "Exit\tAlt+F4", "結束\tAlt+F4", "閉じる \tAlt+F4"),

    ("VersionTexts", "ProductName", "DVR Viewer", "DVR 檢視器", "DVR ビューア"),
    ("VersionTexts", "Version", "Version:", "版本:", "バージョン:"),
    ("VersionTexts", "Copyright1", "", "", ""),
    ("VersionTexts", "Copyright2", "", "", ""),

    ("MouseTexts", "MouseGroupBox", "Mouse Remote Control", "滑鼠遠端控制", "マウスリモートコントロール"),
    ("MouseTexts", "MouseDisable", "Disable", "停用", "無効"),
    ("MouseTexts", "MouseHidden", "Enable && Hidden cursor on DVR side", "啟用 && 隱藏 DVR 端游標", "有効 && DVR 側のカーソルを隠す"),
    ("MouseTexts", "MouseDisplay", "Enable && Display cursor on DVR side", "啟用 && 顯示 DVR 端游標", "有効 && DVR 側のカーソルを表示"),

    ("CodecTexts", "MSVideo1Codec", "Use Microsoft Video 1 Codec", "使用 Microsoft Video 1 編解碼器", "Microsoft Video 1 コーデックを使う"),
    ("CodecTexts", "CodecOption", "Use Codec", "使用編解碼器", "コーデックを使う"),

    ("WindowTexts", "DesOpen", "Open", "開啟", "開く"),
    ("WindowTexts", "DesCapture", "Save Still Picture", "儲存靜態畫面", "静止画保存"),
    ("WindowTexts", "DesVolume", "Volume", "音量", "音量"),
    ("WindowTexts", "DesMinimize", "Minimize", "最小化", "最小化"),
    ("WindowTexts", "DesMaximize", "Maximize", "最大化", "最大化"),
    ("WindowTexts", "DesPlayer", "Player", "播放器", "プレイヤー"),
    ("WindowTexts", "DesViewer", "Viewer", "檢視器", "ビューア"),
    ("WindowTexts", "DesNetViewer", "NetViewer", "網路檢視器", "ネットビューア"),
    ("WindowTexts", "DesSaveAVI", "Start AVI Recording", "開始 AVI 錄影", "AVI保存開始"),
    ("WindowTexts", "DesStopAVI", "Stop AVI Recording", "停止 AVI 錄影", "AVI保存停止"),
    ("WindowTexts", "DesMuteOnOff", "Mute On/Off", "靜音 開／關", "消音　オン／オフ"),
    ("WindowTexts", "DesConnect", "Connect", "連線", "接続"),
    ("WindowTexts", "DesDisconnect", "Disconnect", "中斷連線", "切断"),
] + [
    ("KeysTexts", "KeyCh%d" % n, "Camera %d" % n, "攝影機 %d" % n, "カメラ %d" % n) for n in range(1, 17)
] + [
    ("KeysTexts", "KeySpeedNormal", "Speed Normal", "正常速度", "標準速度"),
    ("KeysTexts", "KeySpeedUp", "Speed Up", "加速", "速度アップ"),
    ("KeysTexts", "KeySpeedDown", "Speed Down", "減速", "速度ダウン"),
    ("KeysTexts", "KeyVolumeUp", "Volume Up", "音量增加", "ボリュームアップ"),
    ("KeysTexts", "KeyVolumeDown", "Volume Down", "音量減少", "ボリュームダウン"),

    ("RecorderTexts", "DvrKeyPause", "Pause", "暫停", "一時停止"),
    ("RecorderTexts", "DvrKeyPlay", "Play", "播放", "再生"),
    ("RecorderTexts", "DvrKeyPlayFR", "Fast Reverse", "快速倒轉", "戻し"),
    ("RecorderTexts", "DvrKeyPlayFF", "Fast Forward", "快轉", "早送り"),
    ("RecorderTexts", "DvrKeyStop", "Stop", "停止", "停止"),
    ("RecorderTexts", "DvrKeyRec", "Record", "錄影", "録画"),
    ("RecorderTexts", "DvrKeyCh1", "Camera 1", "攝影機 1", "カメラ 1"),
    ("RecorderTexts", "DvrKeyCh2", "Camera 2", "攝影機 2", "カメラ 2"),
    ("RecorderTexts", "DvrKeyCh3", "Camera 3", "攝影機 3", "カメラ 3"),
    ("RecorderTexts", "DvrKeyCh4", "Camera 4", "攝影機 4", "カメラ 4"),
    ("RecorderTexts", "DvrKeyCh5", "Camera 5", "攝影機 5", "カメラ 5"),
    ("RecorderTexts", "DvrKeyCh6", "Camera 6", "攝影機 6", "カメラ 6"),
    ("RecorderTexts", "DvrKeyCh7", "Camera 7", "攝影機 7", "カメラ 7"),
    ("RecorderTexts", "DvrKeyCh8", "Camera 8", "攝影機 8", "カメラ 8"),
    ("RecorderTexts", "DvrKeyCh9", "Camera 9", "攝影機 9", "カメラ 9"),
    ("RecorderTexts", "DvrKeyChAll", "All Cameras", "全部攝影機", "全カメラ"),
    ("RecorderTexts", "DvrKeySeq", "Sequence", "輪播", "シーケンス"),
    ("RecorderTexts", "DvrKeySplit4", "4 Split Screen", "四分割畫面", "４分割画面"),
    ("RecorderTexts", "DvrKeyMenu", "Menu", "選單", "メニュー"),
    ("RecorderTexts", "DvrKeyUp", "Up", "上", "上"),
    ("RecorderTexts", "DvrKeyDown", "Down", "下", "下"),
    ("RecorderTexts", "DvrKeySelect", "Select", "選擇", "選択"),

    ("ErrorsTexts", "ErrDisconnectServer", "Disconnected by server.", "已被伺服器中斷連線。", "サーバーから切断されました。"),
    ("ErrorsTexts", "ErrTooManyClient", "Too many clients.", "用戶端過多。", "クライアントが多すぎます。"),
    ("ErrorsTexts", "ErrIncorrectPwd", "Incorrect password.", "密碼錯誤。", "パスワードが違います。"),
    ("ErrorsTexts", "ErrBadNetwork", "Bad network", "網路不良", "ネットワーク不良"),
    ("ErrorsTexts", "ErrNoResponse", "No response from server.", "伺服器沒有回應。", "サーバーが応答しません。"),
    ("ErrorsTexts", "ErrSocketFail", "Network initialization failed.", "網路初始化失敗。", "ネットワークの初期化に失敗しました。"),

    ("SystemTexts", "SysOk", "OK", "確定", "OK"),
    ("SystemTexts", "SysCancel", "Cancel", "取消", "キャンセル"),
    ("SystemTexts", "SysRecDone", "Done", "完成", "完了"),
    ("SystemTexts", "SysExportDone", "Export Complete", "匯出完成", "エクスポート完了"),
    ("SystemTexts", "SysInetEnhance", "Internet low speed?", "網路速度較慢？", "低速インターネット？"),
    ("SystemTexts", "SysFindFolder", "Find Folder", "尋找資料夾", "フォルダの検索"),
    ("SystemTexts", "SysSelectFolder", "Select Folder", "選擇資料夾", "フォルダの選択"),
    ("SystemTexts", "SysLoginDvr", "Connecting the DVR", "正在連線 DVR", "DVR に接続中"),
    ("SystemTexts", "SysOpenDisk", "Open physical disk", "開啟實體磁碟", "物理ディスクを開く"),
    ("SystemTexts", "SysAboutBox", "About Viewer (&A)...", "關於檢視器(&A)...", "バージョン情報(&A)..."),
    ("SystemTexts", "SysConnecting", "&Connect...", "連線(&C)...", "接続(&C)..."),
    ("SystemTexts", "SysDisconnecting", "&Disconnect...", "中斷連線(&D)...", "切断(&D)..."),
    ("SystemTexts", "SysLocalRec", "Local Recording", "本機錄影", "ローカル録画"),
    ("SystemTexts", "SysLocalStartRec", "Start Local Recording", "開始本機錄影", "ローカル録画開始"),
    ("SystemTexts", "SysLocalStopRec", "Stop Local Recording", "停止本機錄影", "ローカル録画停止"),

    ("TitlesTexts", "DesTitleSelectDisk", "Disk Select", "選擇磁碟", "ディスクの選択"),
    ("TitlesTexts", "DesTitleLogin", "Login", "登入", "ログイン"),
    ("TitlesTexts", "DesTitleExportAvi", "Convert to AVI", "轉換為 AVI", "AVIに変換"),
    ("TitlesTexts", "DesTitleOption", "Options", "選項", "オプション"),
    ("TitlesTexts", "DesTitleNetOption", "Network Options", "網路選項", "ネットワークオプション"),
    ("TitlesTexts", "DesTitleAbout", "About ", "關於 ", "バージョン情報 "),

    ("ItemsTexts", "DesItemLogin", "Login", "登入", "ログイン"),
    ("ItemsTexts", "DesItemSelectDvr", "Select DVR", "選擇 DVR", "DVR の選択"),
    ("ItemsTexts", "DesItemUseDynamic", "Use dynamic ip service", "使用動態 IP 服務", "ダイナミック IP サービスを使う"),
    ("ItemsTexts", "DesItemIpAddress", "IP address:", "IP 位址:", "IP アドレス:"),
    ("ItemsTexts", "DesItemIp", "IP:", "IP:", "IP:"),
    ("ItemsTexts", "DesItemPort", "Port:", "連接埠:", "ポート:"),
    ("ItemsTexts", "DesItemAccount", "Account", "帳號", "アカウント"),
    ("ItemsTexts", "DesItemPwd", "Password:", "密碼:", "パスワード:"),
    ("ItemsTexts", "DesItemZpdr", "Config ZPDR...", "設定 ZPDR...", "ZPDR の設定..."),
    ("ItemsTexts", "DesItemAutoReconnect", "Auto Reconnection (&C)", "自動重新連線(&C)", "自動再接続(&C)"),
    ("ItemsTexts", "DesItemDdns", "DDNS configuration", "DDNS 設定", "DDNS 設定"),
    ("ItemsTexts", "DesItemConnectTimeout", "Connection Timeout:", "連線逾時:", "接続タイムアウト:"),
    ("ItemsTexts", "DesItemDvrControl", "Dvr Control", "DVR 控制", "DVR コントロール"),
    ("ItemsTexts", "DesItemEdit", "Edit  ", "編輯  ", "編集  "),
    ("ItemsTexts", "DesItemSelecting", "Select...", "選擇...", "選択..."),
    ("ItemsTexts", "DesItemOpenEvent", "Open Events", "開啟事件", "イベントを開く"),
    ("ItemsTexts", "DesItemProgress", "&Progress", "進度(&P)", "進行状況(&P)"),
    ("ItemsTexts", "DesItemProgress1", "Progress1", "進度1", "進行状況1"),
    ("ItemsTexts", "DesItemCompression", "&Compression", "壓縮(&C)", "圧縮(&C)"),
    ("ItemsTexts", "DesItemInFile", "&Input File", "輸入檔案(&I)", "入力ファイル(&I)"),
    ("ItemsTexts", "DesItemOutFile", "&Output File", "輸出檔案(&O)", "出力ファイル(&O)"),
    ("ItemsTexts", "DesItemExportCh", "&Export Channel", "匯出頻道(&E)", "エクスポートチャンネル(&E)"),
    ("ItemsTexts", "DesItemRecord", "Record", "錄影", "録画"),
    ("ItemsTexts", "DesItemRecPath", "Path for recording file", "錄影檔案路徑", "録画ファイルの保存先"),
    ("ItemsTexts", "DesItemAudio", "Audio", "音訊", "音声"),
    ("ItemsTexts", "DesItemSec", "sec", "秒", "秒"),
    ("ItemsTexts", "DesItemAvi", "Convert (AVI format)", "轉換 (AVI 格式)", "変換 ( AVI形式)"),

    ("GeneralTexts", "DesItemGeneral", "General", "一般", "全般"),
    ("GeneralTexts", "DesItemBrowse", "Browse...", "瀏覽...", "参照．．．"),
    ("GeneralTexts", "DesItemRepeat", "&Repeat Playback", "重複播放(&R)", "リピート再生 (&R)"),
    ("GeneralTexts", "DesItemCapPath", "Still picture folder", "靜態畫面儲存位置", "静止画の保存先"),
    ("GeneralTexts", "DesItemDDraw", "Use accelerated drawing", "使用加速繪圖", "高速描画を使う"),
    ("GeneralTexts", "DesItemShowTime", "Show date and time", "顯示日期時間", "日時表示"),
    ("GeneralTexts", "DesItemShowTimeFmt", "On screen display date/time format", "畫面日期/時間格式", "画面表示の日時形式"),
    ("GeneralTexts", "DesItemAviPath", "AVI folder", "AVI 儲存位置", "AVIの保存先"),

    ("LanguagesTexts", "LangEng", "English", "English", "English"),
    ("LanguagesTexts", "LangCht", "繁體中文", "繁體中文", "繁體中文"),
    ("LanguagesTexts", "LangJpn", "日本語", "日本語", "日本語"),
]

FILES = [("lang_en.xml", 2, "English"), ("lang_zh-tw.xml", 3, "繁體中文"), ("lang_jp.xml", 4, "日本語")]


def text_xml(text):
    # Tabs and edge blanks are written as references so no reader can fold them.
    out = escape(text).replace("\t", "&#9;")
    if out.startswith(" "):
        out = "&#32;" + out[1:]
    if out.endswith(" "):
        out = out[:-1] + "&#32;"
    return out


def build(column, language):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<Language name="%s">' % escape(language)]
    group = None
    for row in TEXTS:
        if row[0] != group:
            if group is not None:
                lines.append("  </%s>" % group)
            group = row[0]
            lines.append("  <%s>" % group)
        lines.append("    <%s>%s</%s>" % (row[1], text_xml(row[column]), row[1]))
    lines.append("  </%s>" % group)
    lines.append("</Language>")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_lang.py OUTPUT_FOLDER")
    keys = [row[1] for row in TEXTS]
    if len(keys) != len(set(keys)):
        sys.exit("make_lang.py: a key is listed twice")
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, column, language in FILES:
        path = os.path.join(sys.argv[1], name)
        data = build(column, language).encode("utf-8")
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
