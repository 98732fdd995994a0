<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>MyMainWindow</name>
    <message>
        <source>Orvex Nimbra 3</source>
        <translation>Orvex Nimbra 3</translation>
    </message>
    <message>
        <source>The Preview Navigator displays the region of the preview currently being focused on, and it is used to pan the preview image by moving the red navigation rectangle.</source>
        <translation>プレビューナビゲーターには、プレビューで現在表示している範囲が示されます。赤いナビゲーション枠を動かすと、プレビュー画像をスクロールできます。</translation>
    </message>
    <message>
        <source>The Zoom tools allow you to zoom in and out of specific areas of your image to allow for more precise selections.</source>
        <translation>ズームツールを使うと、画像の特定の部分を拡大・縮小して、より正確に選択できます。</translation>
    </message>
    <message>
        <source>The Preview area displays the original and processed preview of the image. The view tabs offer multiple ways to view your image in the Preview area.</source>
        <translation>プレビュー領域には、元の画像と処理後の画像のプレビューが表示されます。表示タブを切り替えると、プレビュー領域での画像の見せ方を選べます。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Menu...</source>
        <translation>メニュー...</translation>
    </message>
    <message>
        <source>(Ctrl-Enter) Close Orvex Nimbra and apply the extraction.</source>
        <translation>(Ctrl-Enter) Orvex Nimbra を閉じて、切り抜きを適用します。</translation>
    </message>
    <message>
        <source>(Esc) Cancel Nimbra and do not save changes.</source>
        <translation>(Esc) Nimbra をキャンセルし、変更を保存しません。</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>その他のオプション</translation>
    </message>
    <message>
        <source>(Q) KEEP brush</source>
        <translation>(Q) KEEP ブラシ</translation>
    </message>
    <message>
        <source>(W) CUT brush</source>
        <translation>(W) CUT ブラシ</translation>
    </message>
    <message>
        <source>(E) COMPUTE brush</source>
        <translation>(E) COMPUTE ブラシ</translation>
    </message>
    <message>
        <source>(R) Flood Fill to KEEP</source>
        <translation>(R) KEEP で塗りつぶし</translation>
    </message>
    <message>
        <source>(T) Flood Fill to CUT</source>
        <translation>(T) CUT で塗りつぶし</translation>
    </message>
    <message>
        <source>(Y) Flood fill to COMPUTE</source>
        <translation>(Y) COMPUTE で塗りつぶし</translation>
    </message>
    <message>
        <source>(M) Select an area of interest</source>
        <translation>(M) 作業範囲を選択</translation>
    </message>
    <message>
        <source>(H) Pan the image</source>
        <translation>(H) 画像をスクロール</translation>
    </message>
    <message>
        <source>(Z) Dual Color Brush</source>
        <translation>(Z) 2色ブラシ</translation>
    </message>
    <message>
        <source>(A) Foreground Brush</source>
        <translation>(A) 前景ブラシ</translation>
    </message>
    <message>
        <source>(S) Background Brush</source>
        <translation>(S) 背景ブラシ</translation>
    </message>
    <message>
        <source>The Selection tool allows you to select a region of interest to isoloate your work area to the selected area only. This can speed up the refinement process.</source>
        <translation>選択ツールを使うと、作業範囲を指定して、選択した領域だけに作業を限定できます。仕上げの処理を速く進められます。</translation>
    </message>
    <message>
        <source>The Hand tool allows you to pan the preview image. You can also pan the preview image by holding down the spacebar key and moving your mouse, or by using the preview navigator.</source>
        <translation>手のひらツールを使うと、プレビュー画像をスクロールできます。スペースキーを押したままマウスを動かすか、プレビューナビゲーターを使ってもスクロールできます。</translation>
    </message>
    <message>
        <source>Fill All with KEEP</source>
        <translation>すべてを KEEP で塗りつぶし</translation>
    </message>
    <message>
        <source>Fill All with CUT</source>
        <translation>すべてを CUT で塗りつぶし</translation>
    </message>
    <message>
        <source>Fill All with COMPUTE</source>
        <translation>すべてを COMPUTE で塗りつぶし</translation>
    </message>
    <message>
        <source>(Ctrl-Z) Undo</source>
        <translation>(Ctrl-Z) 取り消し</translation>
    </message>
    <message>
        <source>(Ctrl-Shift-Z) Redo</source>
        <translation>(Ctrl-Shift-Z) やり直し</translation>
    </message>
    <message>
        <source>(-) Zoom out of the image.</source>
        <translation>(-) 画像を縮小表示します。</translation>
    </message>
    <message>
        <source>(+) Zoom into the image.</source>
        <translation>(+) 画像を拡大表示します。</translation>
    </message>
    <message>
        <source>(Ctrl-0) Fit image to window.</source>
        <translation>(Ctrl-0) 画像をウィンドウに合わせて表示します。</translation>
    </message>
    <message>
        <source>(Ctrl-Alt-0) Zoom to 100%</source>
        <translation>(Ctrl-Alt-0) 100% で表示</translation>
    </message>
    <message>
        <source>Brushes</source>
        <translation>ブラシ</translation>
    </message>
    <message>
        <source>Basic</source>
        <translation>基本</translation>
    </message>
    <message>
        <source>&lt;p&gt;The basic brushes allow you to select the elements in the image that you want to keep, cut, and compute.&lt;/p&gt;&lt;p&gt;The basic brushes will turn into Orvex Magic brushes after you select Compute, which will allow you to make intricate detail eliminations and recoveries to selected parts of your image. It will only affect the initial blue area selected during tri-map creation.&lt;/p&gt;</source>
        <translation>&lt;p&gt;基本ブラシでは、画像の中で保持する部分、切り抜く部分、計算する部分を指定します。&lt;/p&gt;&lt;p&gt;［マスクを計算］を選択すると、基本ブラシは Orvex マジックブラシに変わり、画像の選択した部分で細かなディテールの除去や復元ができるようになります。作用するのは、トライマップの作成時に最初に青で指定した領域だけです。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Single Color Selection</source>
        <translation>単色選択</translation>
    </message>
    <message>
        <source>&lt;p&gt;The Single Color Selection brushes allow you to brush out the foreground or background area in your image, based on the selected foreground or background color and the range of the color that you specified. The Range slider allows you to control the color range.&lt;/p&gt;</source>
        <translation>&lt;p&gt;単色選択ブラシでは、選択した前景色または背景色と、指定した色の範囲をもとに、画像の前景または背景の領域をブラシでなぞって抽出できます。色の範囲は［色の範囲］スライダーで調整します。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Dual Color Selection</source>
        <translation>2色選択</translation>
    </message>
    <message>
        <source>&lt;p&gt;The Dual Color Selection brush allows you to brush out the finer structures, such as hair, in your image, based on the foreground and background colors that you specified.&lt;/p&gt;</source>
        <translation>&lt;p&gt;2色選択ブラシでは、指定した前景色と背景色をもとに、髪の毛のような画像の細かい部分をブラシでなぞって抽出できます。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Fills</source>
        <translation>塗りつぶし</translation>
    </message>
    <message>
        <source>The fill tools allow you to flood fill all of your image or just a portion of your image with the selected tri-map color. The selected area needs to be an enclosed area.</source>
        <translation>塗りつぶしツールを使うと、画像全体または画像の一部を、選択したトライマップの色で塗りつぶせます。塗りつぶす領域は、閉じた領域である必要があります。</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>リセット</translation>
    </message>
    <message>
        <source>The reset tools allow you to reset your entire image to the selected tri-map color. Using this feature will erase any previous selections made.</source>
        <translation>リセットツールを使うと、画像全体を選択したトライマップの色にリセットできます。この機能を使うと、それまでに行った選択はすべて消去されます。</translation>
    </message>
    <message>
        <source>Foreground Color</source>
        <translation>前景色</translation>
    </message>
    <message>
        <source>Background Color</source>
        <translation>背景色</translation>
    </message>
    <message>
        <source>Foreground/Background color</source>
        <translation>前景色/背景色</translation>
    </message>
    <message>
        <source>Brush Size</source>
        <translation>ブラシサイズ</translation>
    </message>
    <message>
        <source>Use this slider to adjust the size of a brush.</source>
        <translation>このスライダーでブラシのサイズを調整します。</translation>
    </message>
    <message>
        <source>Color Range</source>
        <translation>色の範囲</translation>
    </message>
    <message>
        <source>This slider allows you to determine the spectrum of shades 
affected within the image based on the main color selection.</source>
        <translation>メインの選択色をもとに、画像内で対象となる
色合いの範囲をこのスライダーで指定します。</translation>
    </message>
    <message>
        <source>Mask Hardness</source>
        <translation>マスクの硬さ</translation>
    </message>
    <message>
        <source>Determines how hard your mask is applied to subject edges in your 
image. The higher the value the harder edges will be. The lower the 
value the softer (more feathered) edges will be.</source>
        <translation>被写体の輪郭にマスクをどの程度硬く適用するかを指定します。
値を大きくするほど輪郭は硬くなり、値を小さくするほど
輪郭は柔らかく（ぼかしが強く）なります。</translation>
    </message>
    <message>
        <source>Mask Strength</source>
        <translation>マスクの強さ</translation>
    </message>
    <message>
        <source>Determine the brightness of the mask. Increasing this parameter will 
give you more detail by making the weaker mask details stronger.</source>
        <translation>マスクの明るさを指定します。この値を大きくすると、マスクの弱い
部分が強まり、より多くのディテールが残ります。</translation>
    </message>
    <message>
        <source>Recovery</source>
        <translation>色の復元</translation>
    </message>
    <message>
        <source>Revives the color of your foreground in weaker or more transparent areas.</source>
        <translation>マスクの弱い部分や透明に近い部分で、前景の色をよみがえらせます。</translation>
    </message>
    <message>
        <source>Desaturation</source>
        <translation>彩度の低減</translation>
    </message>
    <message>
        <source>Desaturates the edges of your mask (in weaker or more transparent 
areas) to help with color contamination and blending.</source>
        <translation>マスクの輪郭（弱い部分や透明に近い部分）の彩度を下げて、
背景色のにじみを抑え、なじみをよくします。</translation>
    </message>
    <message>
        <source>Orvex Magic Brush</source>
        <translation>Orvex マジックブラシ</translation>
    </message>
    <message>
        <source>&lt;p&gt;The Orvex Magic Brush tool (which is automatically enabled after you select Compute) allows you to make intricate detail eliminations and recoveries to selected parts of your image. It will only affect the initial blue area selected during tri-map creation. It can be turned on or off using this check box.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Orvex マジックブラシ（［マスクを計算］を選択すると自動的に有効になります）を使うと、画像の選択した部分で細かなディテールの除去や復元ができます。作用するのは、トライマップの作成時に最初に青で指定した領域だけです。オン／オフはこのチェックボックスで切り替えます。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>High Quality (slow)</source>
        <translation>高品質（低速）</translation>
    </message>
    <message>
        <source>Enable high-quality (but very slow) foreground recovery computation.</source>
        <translation>高品質な（ただし非常に時間のかかる）前景色の復元計算を有効にします。</translation>
    </message>
    <message>
        <source>Compute Mask</source>
        <translation>マスクを計算</translation>
    </message>
    <message>
        <source>(Enter) Compute Mask for the whole image based on current trimap</source>
        <translation>(Enter) 現在のトライマップをもとに、画像全体のマスクを計算します</translation>
    </message>
    <message>
        <source>Mask Adjustment</source>
        <translation>マスクの調整</translation>
    </message>
    <message>
        <source>(For KEEP view only)</source>
        <translation>（保持ビュー専用）</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>画像</translation>
    </message>
    <message>
        <source>Trimap</source>
        <translation>トライマップ</translation>
    </message>
    <message>
        <source>Mask</source>
        <translation>マスク</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>保持</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>除去</translation>
    </message>
    <message>
        <source>(1) Original image view.</source>
        <translation>(1) 元の画像を表示します。</translation>
    </message>
    <message>
        <source>(2) Trimap image view.</source>
        <translation>(2) トライマップ画像を表示します。</translation>
    </message>
    <message>
        <source>(3) Mask view.</source>
        <translation>(3) マスクを表示します。</translation>
    </message>
    <message>
        <source>(4) View of the kept image elements.</source>
        <translation>(4) 保持した画像要素を表示します。</translation>
    </message>
    <message>
        <source>(5) View of the removed image elements.</source>
        <translation>(5) 除去した画像要素を表示します。</translation>
    </message>
    <message>
        <source>Displays the original image without any selections, fills, or masks</source>
        <translation>選択、塗りつぶし、マスクを一切適用していない元の画像を表示します</translation>
    </message>
    <message>
        <source>Displays the Green (keep), Red (cut), and Blue (compute) color selections.</source>
        <translation>緑（保持）、赤（切り抜き）、青（計算）で指定した選択範囲を表示します。</translation>
    </message>
    <message>
        <source>Displays the results of your mask after you have processed your selections.</source>
        <translation>選択内容を処理した後のマスクの結果を表示します。</translation>
    </message>
    <message>
        <source>Displays the results of your keep selection after processing.</source>
        <translation>処理後の、保持する選択範囲の結果を表示します。</translation>
    </message>
    <message>
        <source>Displays the results of your cut selection after processing.</source>
        <translation>処理後の、切り抜く選択範囲の結果を表示します。</translation>
    </message>
    <message>
        <source>Switch from split screen preview 
back to one screen view.</source>
        <translation>分割プレビューをやめて、
1 画面の表示に戻します。</translation>
    </message>
    <message>
        <source>Split the preview to two side-by-side views.</source>
        <translation>プレビューを左右 2 つの表示に分割します。</translation>
    </message>
    <message>
        <source>Split the preview into four differnt views: 
  - top-left, current view (before the split), 
  - top-right, Mask view,
  - bottom-left, Original Image view,
  - bottom-right, Keep view. 
Only the top-left view can be switched.</source>
        <translation>プレビューを 4 つの異なる表示に分割します:
  - 左上: 現在の表示（分割前の表示）
  - 右上: マスク表示
  - 左下: 元の画像の表示
  - 右下: 保持表示
切り替えられるのは左上の表示だけです。</translation>
    </message>
    <message>
        <source>Preferences...</source>
        <translation>環境設定...</translation>
    </message>
    <message>
        <source>Check for Updates...</source>
        <translation>アップデートを確認...</translation>
    </message>
    <message>
        <source>Set Background Color ...</source>
        <translation>背景色を設定...</translation>
    </message>
    <message>
        <source>Save Trimap/Mask ...</source>
        <translation>トライマップ/マスクを保存...</translation>
    </message>
    <message>
        <source>Load Trimap/Mask ...</source>
        <translation>トライマップ/マスクを読み込み...</translation>
    </message>
    <message>
        <source>Users Guide...</source>
        <translation>ユーザーガイド...</translation>
    </message>
    <message>
        <source>Tutorials...</source>
        <translation>チュートリアル...</translation>
    </message>
    <message>
        <source>Tech Support...</source>
        <translation>テクニカルサポート...</translation>
    </message>
    <message>
        <source>Product Info...</source>
        <translation>製品情報...</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>バージョン情報...</translation>
    </message>
    <message>
        <source>Brush over the area that you want to keep. </source>
        <translation>保持したい領域をブラシでなぞってください。</translation>
    </message>
    <message>
        <source>Brush over the area that you want to cut. </source>
        <translation>取り除きたい領域をブラシでなぞってください。</translation>
    </message>
    <message>
        <source>Brush over the area that you want to compute. </source>
        <translation>計算したい領域をブラシでなぞってください。</translation>
    </message>
    <message>
        <source>Fill over the area that you want to keep. </source>
        <translation>保持したい領域を塗りつぶしてください。</translation>
    </message>
    <message>
        <source>Fill over the area that you want to cut. </source>
        <translation>取り除きたい領域を塗りつぶしてください。</translation>
    </message>
    <message>
        <source>Fill over the area that you want to compute. </source>
        <translation>計算したい領域を塗りつぶしてください。</translation>
    </message>
    <message>
        <source>Make a selection of a rectangle area. </source>
        <translation>矩形の範囲を選択してください。</translation>
    </message>
    <message>
        <source>Pan image by moving the mouse while hold down the left button. </source>
        <translation>左ボタンを押したままマウスを動かすと、画像をスクロールできます。</translation>
    </message>
    <message>
        <source>Pan image by moving the mouse while hold down the space key. </source>
        <translation>スペースキーを押したままマウスを動かすと、画像をスクロールできます。</translation>
    </message>
    <message>
        <source>Pick a foreground color</source>
        <translation>前景色を画像から選んでください</translation>
    </message>
    <message>
        <source>Pick a background color</source>
        <translation>背景色を画像から選んでください</translation>
    </message>
    <message>
        <source>Brush out the object with specfied FB color.</source>
        <translation>指定した前景色と背景色をもとに、対象をブラシでなぞってください。</translation>
    </message>
    <message>
        <source>Brush out the foreground within specified color range.</source>
        <translation>指定した色の範囲で、前景をブラシでなぞってください。</translation>
    </message>
    <message>
        <source>Brush out the background within specified color range.</source>
        <translation>指定した色の範囲で、背景をブラシでなぞってください。</translation>
    </message>
    <message>
        <source>Reset the trimap to KEEP. </source>
        <translation>トライマップを KEEP にリセットしました。</translation>
    </message>
    <message>
        <source>Reset the trimap to CUT. </source>
        <translation>トライマップを CUT にリセットしました。</translation>
    </message>
    <message>
        <source>Reset the trimap to Unknown. </source>
        <translation>トライマップを未確定領域にリセットしました。</translation>
    </message>
    <message>
        <source>Computing ... </source>
        <translation>計算中...</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>進行状況</translation>
    </message>
    <message>
        <source>The plug-in is processing the image ...</source>
        <translation>プラグインが画像を処理しています...</translation>
    </message>
    <message>
        <source>Downloading updates</source>
        <translation>アップデートをダウンロードしています</translation>
    </message>
    <message>
        <source>The plug-in is downloading updates, exiting the plug-in now will abort the download.
Do you want to stop the download and exit the plug-in now?</source>
        <translation>プラグインはアップデートをダウンロードしています。いまプラグインを終了すると、ダウンロードは中止されます。
ダウンロードを中止して、プラグインを終了しますか？</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Reminder&lt;/h3&gt;&lt;p&gt;You have not processed your mask yet. Please select the Compute button to complete your mask before pressing OK in the main window.</source>
        <translation>&lt;h3&gt;お知らせ&lt;/h3&gt;&lt;p&gt;マスクがまだ処理されていません。メインウィンドウで［OK］を押す前に、［マスクを計算］ボタンを選択してマスクを完成させてください。</translation>
    </message>
    <message>
        <source>Save TriMap/Mask</source>
        <translation>トライマップ/マスクの保存</translation>
    </message>
    <message>
        <source>Load TriMap/Mask</source>
        <translation>トライマップ/マスクの読み込み</translation>
    </message>
    <message>
        <source>Images (*.tiff)</source>
        <translation>画像 (*.tiff)</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Failed to Save Trimap/Mask&lt;/h3&gt;&lt;p&gt;Please make sure that you have permission to write to the folder.</source>
        <translation>&lt;h3&gt;トライマップ/マスクを保存できませんでした&lt;/h3&gt;&lt;p&gt;フォルダーへの書き込み権限があることを確認してください。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;TriMap/Mask Failed To Load&lt;/h3&gt;&lt;p&gt;Please make sure that the trimap or mask is for this image.</source>
        <translation>&lt;h3&gt;トライマップ/マスクを読み込めませんでした&lt;/h3&gt;&lt;p&gt;トライマップまたはマスクがこの画像用のものであることを確認してください。</translation>
    </message>
</context>
<context>
    <name>VxImageData</name>
    <message>
        <source>&lt;h3&gt;Cannot Compute&lt;/h3&gt;&lt;p&gt;Please make sure you have marked enough pixels as KEEP (green) and CUT (red) in the selected region.</source>
        <translation>&lt;h3&gt;計算できません&lt;/h3&gt;&lt;p&gt;選択した範囲で、KEEP（緑）と CUT（赤）のピクセルを十分に指定しているか確認してください。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Cannot Compute&lt;/h3&gt;&lt;p&gt;Please reduce the compute (blue) area by increasing both KEEP and CUT areas, or change to low quality mode in preference settings.</source>
        <translation>&lt;h3&gt;計算できません&lt;/h3&gt;&lt;p&gt;KEEP と CUT の両方の領域を広げて COMPUTE（青）の領域を減らすか、環境設定で低品質モードに切り替えてください。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Unknow Engine Error&lt;/h3&gt;&lt;p&gt;Please contact Orvex Labs support.</source>
        <translation>&lt;h3&gt;不明なエンジンエラー&lt;/h3&gt;&lt;p&gt;Orvex Labs のサポートまでお問い合わせください。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Cannot Compute&lt;/h3&gt;&lt;p&gt;Please reduce the compute (blue) area by adding more KEEP or CUT marks.</source>
        <translation>&lt;h3&gt;計算できません&lt;/h3&gt;&lt;p&gt;KEEP または CUT の指定を増やして、COMPUTE（青）の領域を減らしてください。</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Unknow Engine Error&lt;/h3&gt;&lt;p&gt;Please contact Orvex Labs support</source>
        <translation>&lt;h3&gt;不明なエンジンエラー&lt;/h3&gt;&lt;p&gt;Orvex Labs のサポートまでお問い合わせください</translation>
    </message>
</context>
<context>
    <name>VxTrace</name>
    <message>
        <source>The plug-in has encounterred an error, and it will terminate. 
&lt;p&gt;Please contact our techincal support with the dumped trace file, or 
Search Orvex Knowledge Base for possible solution.</source>
        <translation>プラグインでエラーが発生したため、終了します。
&lt;p&gt;保存したトレースファイルを添えてテクニカルサポートにお問い合わせいただくか、
Orvex ナレッジベースで解決方法を検索してください。</translation>
    </message>
    <message>
        <source>Dump Trace</source>
        <translation>トレースを保存</translation>
    </message>
    <message>
        <source>Search Knowledge Base</source>
        <translation>ナレッジベースを検索</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>ファイルの保存</translation>
    </message>
</context>
<context>
    <name>VXApp</name>
    <message>
        <source>Proc Engine Not Found</source>
        <translation>処理エンジンが見つかりません</translation>
    </message>
</context>
</TS>
